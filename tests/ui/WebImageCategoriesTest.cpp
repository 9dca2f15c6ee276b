// Image views, buttons and annotation views loading through the shared web
// image manager against nginx: the placeholder at once, the image of the
// current load only, cancel on replace, nothing for a view that is gone or
// a missing URL, a memory hit set before the call returns, button image and
// background loads cancelling each other, and animation images.
#include "support/ImageServer.h"

#include "graphics/Image.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "ui/MKAnnotationViewWebCache.h"
#include "ui/UIButtonWebCache.h"
#include "ui/UIImageViewWebCache.h"
#include "uikit/MKAnnotationView.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"

#include <gtest/gtest.h>

using namespace tov;

namespace webcategories_test {

// Unwraps the parsed result here, so every named image reaches a loader as a real URL and only an
// explicit std::nullopt stands for a missing one.
fd::URL url(std::string_view name)
{
    return fd::URL::parse(tov::testing::ImageServer::shared().url(name)).value();
}

// Keeps the number of calls and the values of the latest one. The block from block() points back
// at this object, so a Done has to outlive any load that may still call it.
struct Done {
    int calls = 0;
    fd::Ref<gfx::Image> image;
    std::optional<fd::Error> error;
    WebImageCacheType cacheType{};
    WebImageViewCompletedBlock block()
    {
        return [this](const fd::Ref<gfx::Image>& i, const std::optional<fd::Error>& e, WebImageCacheType t) {
            EXPECT_TRUE(dispatch::isMainThread());
            ++calls;
            image = i;
            error = e;
            cacheType = t;
        };
    }
};

// Each call makes a new image. A test therefore keeps one in a local and compares by reference:
// being equal to it means the very same object is shown, not merely another black pixel.
fd::Ref<gfx::Image> placeholder()
{
    return gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{0, 0, 0, 255}, 1);
}

} // namespace webcategories_test

using webcategories_test::Done;

TEST(WebImageViewCategories, EachViewKindShowsOnlyItsCurrentLoad)
{
    // Declared before the views and the Done records, so it is destroyed after them.
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    const auto stub = webcategories_test::placeholder();
    auto imageView = fd::make<ui::UIImageView>();
    auto button = fd::make<ui::UIButton>();
    auto annotation = fd::make<ui::MKAnnotationView>();
    // Hides the four different setters and getters behind one pair of functions, so the same steps
    // run for each kind of view.
    struct Case {
        const char* name;
        std::function<void(const std::optional<fd::URL>&, WebImageViewCompletedBlock)> load;
        std::function<fd::Ref<gfx::Image>()> shown;
    };
    const Case cases[] = {
        {"image view", [&](const auto& u, auto done) { setImageWithURL(imageView, u, stub, std::move(done)); },
         [&] { return imageView->image(); }},
        {"button",
         [&](const auto& u, auto done) {
             setImageWithURL(button, u, ui::UIControlState::Normal, stub, std::move(done));
         },
         [&] { return button->imageForState(ui::UIControlState::Normal); }},
        {"button background",
         [&](const auto& u, auto done) {
             setBackgroundImageWithURL(button, u, ui::UIControlState::Normal, stub, std::move(done));
         },
         [&] { return button->backgroundImageForState(ui::UIControlState::Normal); }},
        {"annotation", [&](const auto& u, auto done) { setImageWithURL(annotation, u, stub, std::move(done)); },
         [&] { return annotation->image(); }},
    };
    // The kinds share one cache, so the order of steps matters. small.jpg is in memory once the
    // first kind has loaded it, and later kinds may have it without waiting. slow.png is replaced
    // before it can finish, so it stays uncached and the placeholder check right after its load
    // holds for each kind.
    for (const Case& c : cases) {
        Done first, second;
        c.load(webcategories_test::url("slow.png"), first.block());
        EXPECT_EQ(c.shown(), stub) << c.name;
        c.load(webcategories_test::url("small.jpg"), second.block());
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return second.calls == 1; })) << c.name;
        ASSERT_TRUE(second.image) << c.name;
        EXPECT_EQ(c.shown(), second.image) << c.name;
        // Width 40 tells small.jpg apart from slow.png, whose bitmap is 200 wide in the
        // progressive test below.
        EXPECT_EQ(second.image->size().width, 40) << c.name;
        // The condition is never true, so the main loop runs for the whole second. That gives a
        // late answer for slow.png time to arrive while first is still alive to count it.
        tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_EQ(first.calls, 0) << c.name;

        // No URL: the placeholder, and nobody is called.
        Done none;
        c.load(std::nullopt, none.block());
        EXPECT_EQ(c.shown(), stub) << c.name;
        // Work already queued runs before the count is read; otherwise a block posted for later
        // would go unnoticed.
        dispatch::drain();
        EXPECT_EQ(none.calls, 0) << c.name;

        // From memory now: set before the call returns.
        Done cached;
        // No main loop runs between this call and the checks, so a block that was merely queued
        // would leave calls at 0.
        c.load(webcategories_test::url("small.jpg"), cached.block());
        EXPECT_EQ(cached.calls, 1) << c.name;
        EXPECT_EQ(cached.cacheType, static_cast<WebImageCacheType>(2)) << c.name;
        EXPECT_EQ(c.shown(), cached.image) << c.name;
    }
}

TEST(WebImageViewCategories, AViewThatIsGoneGetsNothing)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    // Lives outside the inner scope because the load may outlast the view, and its block writes
    // here.
    Done done;
    {
        // The test's only strong reference ends with this scope. A load that kept the view alive
        // would finish and raise calls to 1.
        auto view = fd::make<ui::UIImageView>();
        setImageWithURL(view, webcategories_test::url("wide.png"), nullptr, done.block());
    }
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(done.calls, 0);
}

TEST(WebImageViewCategories, AnimationImagesJoinAsTheirLoadsEnd)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto view = fd::make<ui::UIImageView>();
    // Three loads, but two images are expected: none.png adds nothing and does not stop the other
    // two from joining.
    setAnimationImagesWithURLs(view, {webcategories_test::url("small.jpg"), webcategories_test::url("wide.png"),
                                      webcategories_test::url("none.png")});
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return view->animationImages().size() == 2; }));
    EXPECT_TRUE(view->isAnimating());
    // A new array load cancels the running one.
    setAnimationImagesWithURLs(view, {webcategories_test::url("slow.png")});
    // Called before the main loop runs again, so slow.png has had no turn to join. The two images
    // from the first load stay: neither starting the new array load nor cancelling it empties the
    // list.
    cancelCurrentArrayLoad(view);
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(view->animationImages().size(), 2u);
}

TEST(WebImageViewCategories, APartialImageShowsWithoutCallingTheBlock)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    const auto stub = webcategories_test::placeholder();
    auto view = fd::make<ui::UIImageView>();
    Done done;
    setImageWithURL(view, webcategories_test::url("slow.png"), stub, WebImageProgressiveDownload, done.block());
    // Ends as soon as anything replaces the placeholder. With calls still 0 below, that picture
    // must be a partial one, since a finished load would have called the block.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return view->image() != stub; }));
    // Even the partial picture has the full 200 pixel width.
    EXPECT_EQ(view->image()->bitmap().width(), 200u);
    EXPECT_EQ(done.calls, 0);
    // Cancelling after part of the image has been shown must stay silent too, so the count is read
    // again after a full second.
    cancelCurrentImageLoad(view);
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(done.calls, 0);
}
