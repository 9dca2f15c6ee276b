// Every change a view can show is a main-thread entry; notifications posted
// on other threads reach views through the main queue.
#include "support/uikit/UIKitTestSupport.h"

#include "dispatch/Main.h"
#include "foundation/NotificationCenter.h"
#include "uikit/Display.h"
#include "uikit/UILabel.h"

#include <gtest/gtest-spi.h>

#include <thread>

namespace tov::ui {
namespace {

class MainThreadRule : public UIKitTest {};

// Programming errors reported while `change` runs on a thread of its own.
int offMainReports(const std::function<void()>& change)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        std::thread(change).join();
    }
    int offMain = 0;
    for (int i = 0; i < results.size(); ++i) {
        if (std::string(results.GetTestPartResult(i).message()).find("off the main thread") != std::string::npos)
            ++offMain;
    }
    return offMain;
}

TEST_F(MainThreadRule, ChangesAViewCanShowAssertOffTheMainThread)
{
    auto window = showWindow();
    auto label = fd::make<UILabel>(Rect{{0, 0}, {100, 20}});
    window->addSubview(label);
    drain();
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"setText", [&] { label->setText("changed"); }},
        {"setHidden", [&] { label->setHidden(true); }},
        {"setAlpha", [&] { label->setAlpha(0.5); }},
        {"setCenter", [&] { label->setCenter({30, 30}); }},
        {"setBackgroundColor", [&] { label->setBackgroundColor(Color::white()); }},
        {"setNeedsDisplay", [&] { label->setNeedsDisplay(); }},
        {"setNeedsLayout", [&] { label->setNeedsLayout(); }},
        {"Display::setNeedsFrame", [] { Display::shared().setNeedsFrame(); }},
    };
    for (const auto& [name, change] : changes) {
        drain();
        EXPECT_GE(offMainReports(change), 1) << name;
    }
    drain();
}

// Records the thread its owner ends on.
struct Watched : fd::Object {
    ~Watched() override { endedOnMain = dispatch::isMainThread(); }
    static inline std::optional<bool> endedOnMain;
};

TEST_F(MainThreadRule, MainQueueSubscriptionDeliversOnTheMainThread)
{
    auto owner = fd::make<Watched>();
    std::vector<bool> onMain;
    fd::NotificationCenter center;
    fd::Subscription subscription = center.subscribe(
        fd::Weak<fd::Object>(owner), "worker.news", fd::Value(), dispatch::performOnMain,
        [&](const fd::Notification& n) {
            onMain.push_back(dispatch::isMainThread());
            EXPECT_EQ(n.userInfo["n"].intValue(), 1);
        });
    std::thread([&] { center.post("worker.news", fd::Value(), fd::Value::dictionary({{"n", fd::Value(1)}})); }).join();
    EXPECT_TRUE(onMain.empty()) << "queued, not called on the posting thread";
    drain();
    EXPECT_EQ(onMain, std::vector<bool>{true});

    // A post from a worker holds no reference to the owner: its last
    // reference goes on the main thread while the post is queued, and the
    // callback is not called.
    Watched::endedOnMain.reset();
    std::thread([&] { center.post("worker.news"); }).join();
    EXPECT_EQ(owner.use_count(), 1);
    owner.reset();
    drain();
    EXPECT_EQ(Watched::endedOnMain, std::optional<bool>(true));
    EXPECT_EQ(onMain.size(), 1u);
}

} // namespace
} // namespace tov::ui
