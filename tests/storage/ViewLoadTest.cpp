// The one rule of loads into views: a new load cancels the one it replaces,
// results apply only while their load is current, a view that is gone gets
// nothing, and the image and animation slots are apart. Also through Tool:
// a second cached-image load cancels the first one's queued request.
#include "support/ImageServer.h"

#include "core/Tool.h"
#include "dispatch/Operation.h"
#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "uikit/UIImageView.h"
#include "uikit/UIViewLoad.h"

#include <gtest/gtest.h>

using namespace tov;
using ui::UIViewLoad;
using ui::ViewLoadSlot;

TEST(UIViewLoad, ANewLoadCancelsTheOneItReplacesOnce)
{
    auto view = fd::make<ui::UIImageView>();
    auto handle = fd::make<fd::Object>();
    int cancels = 0;
    const auto first = UIViewLoad::start(view);
    first.keep(handle, [&] { ++cancels; });
    EXPECT_EQ(UIViewLoad::currentHandle(view), handle);
    EXPECT_EQ(first.target(), view);

    const auto animation = UIViewLoad::start(view, ViewLoadSlot::AnimationImages);
    EXPECT_EQ(cancels, 0); // another slot
    const auto second = UIViewLoad::start(view);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(first.target());
    EXPECT_FALSE(first.finish());
    EXPECT_FALSE(UIViewLoad::currentHandle(view));
    first.keep(handle, [&] { ++cancels; }); // too late: kept nowhere
    UIViewLoad::cancel(view);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(second.target());
    EXPECT_EQ(animation.target(), view);

    // A load that ended is not cancelled by the next one.
    const auto third = UIViewLoad::start(view);
    third.keep(handle, [&] { ++cancels; });
    EXPECT_EQ(third.finish(), view);
    UIViewLoad::start(view);
    EXPECT_EQ(cancels, 1);
}

TEST(UIViewLoad, ResultsReachOnlyTheCurrentLoadOfALiveView)
{
    struct Case {
        const char* name;
        std::function<void(fd::Ref<ui::UIImageView>&, const UIViewLoad&)> between;
        bool applied;
    };
    const Case cases[] = {
        {"current", [](auto&, const UIViewLoad&) {}, true},
        {"replaced", [](auto& view, const UIViewLoad&) { UIViewLoad::start(view); }, false},
        {"cancelled", [](auto& view, const UIViewLoad&) { UIViewLoad::cancel(view); }, false},
        {"view released", [](auto& view, const UIViewLoad&) { view.reset(); }, false},
    };
    for (const Case& c : cases) {
        auto view = fd::make<ui::UIImageView>();
        const fd::Weak<ui::UIImageView> weak = view;
        const auto load = UIViewLoad::start(view);
        bool applied = false;
        // A result from another thread.
        dispatch::Queue::global()->sync([&] {
            load.onMain([&](const fd::Ref<ui::UIView>& target) { applied = target == weak.lock(); },
                        UIViewLoad::Ending::Yes);
        });
        c.between(view, load);
        dispatch::drain();
        EXPECT_EQ(applied, c.applied) << c.name;
        if (view) {
            EXPECT_FALSE(load.target()) << c.name; // ended, or no longer current
        }
    }
}

TEST(UIViewLoad, ToolCancelsTheRequestItReplaces)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto view = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {30, 30}});
    Tool::setImageWithCache(server.url("wide.png"), view, nullptr);
    auto first = std::dynamic_pointer_cast<dispatch::Operation>(UIViewLoad::currentHandle(view));
    ASSERT_TRUE(first);
    Tool::setImageWithCache(server.url("small.jpg"), view, nullptr);
    EXPECT_TRUE(first->isCancelled());
    // The picture shown is the second one: blue, not red.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return view->image() != nullptr; }));
    first->waitUntilFinished();
    dispatch::drain();
    const auto centre = view->image()->bitmap().pixel(30, 30);
    EXPECT_GT(centre.b, 150);
    EXPECT_LT(centre.r, 50);
}
