// The photo browser: opening from a thumbnail, pages made only in view and
// reused, neighbour preloading, the toolbar's "n / m" and save button with
// its album toasts, the loading ring and the failure text, zoom limits and
// the close flight. Pictures come from a scripted loader on the virtual
// clock; saving writes to a private album folder.
#include "support/uikit/UIKitTestSupport.h"

#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "http/webimage/WebImageManager.h"
#include "support/ImageServer.h"
#include "support/MainLoopPump.h"
#include "support/graphics/GoldenImage.h"
#include "ui/PhotoAlbum.h"
#include "ui/PhotoBrowser.h"
#include "ui/PhotoImageLoader.h"
#include "ui/PhotoLoadingView.h"
#include "ui/PhotoProgressView.h"
#include "ui/ProgressHUD.h"
#include "ui/ViewCategories.h"
#include "uikit/UIButton.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UILabel.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace tov {
namespace {

using ui::Point;
using ui::Rect;

// Answers loads after a delay on the program clock, halfway reporting
// progress; a URL it has no picture for fails.
class ScriptedPhotoLoader : public PhotoImageLoader {
public:
    // Looked up when a load starts, not when it is answered. A test that wants a load to fail must
    // remove the picture before the page asks for it.
    std::map<std::string, fd::Ref<gfx::Image>> pictures;
    std::vector<std::string> loads;
    std::vector<std::string> preloads;
    // Seconds on the virtual clock from a load to its answer. Progress is reported at half of it,
    // so the default gives progress at 0.25 s and the picture at 0.5 s.
    double delay = 0.5;

    // Each load takes a number and records it as its view's current one. Both delayed steps check
    // that number first, so a newer load for the same view, or a cancel, silences an older one
    // without having to unschedule it.
    void loadImage(const fd::Ref<ui::UIImageView>& view, const std::string& url, fd::Ref<gfx::Image> placeholder,
                   Progress progress, Completion completion) override
    {
        // The placeholder is shown at once, before any delay, and also replaces whatever picture a
        // reused view still had.
        view->setImage(std::move(placeholder));
        loads.push_back(url);
        const std::uint64_t load = ++next_;
        current_[view.get()] = load;
        // Held weakly so that a pending load does not keep a page's image view alive and hide a
        // leak from the tests.
        const fd::Weak<ui::UIImageView> weak = view;
        // False in three cases: the view is gone, its load was cancelled, or a later load has
        // replaced the number. Comparing numbers rather than URLs also tells apart two loads of
        // the same picture.
        auto isCurrent = [this, weak, load] {
            auto v = weak.lock();
            auto it = v ? current_.find(v.get()) : current_.end();
            return it != current_.end() && it->second == load;
        };
        dispatch::Queue::main()->after(delay / 2, [isCurrent, progress] {
            // Fifty of a hundred, which the loading view has to show as 0.5.
            if (isCurrent() && progress)
                progress(50, 100);
        });
        // A missing URL becomes a null picture here, which is how the completion learns that the
        // load failed.
        auto it = pictures.find(url);
        fd::Ref<gfx::Image> image = it == pictures.end() ? nullptr : it->second;
        dispatch::Queue::main()->after(delay, [this, weak, isCurrent, image, completion] {
            if (!isCurrent())
                return;
            auto v = weak.lock();
            // Removed before the completion runs. If the completion starts another load for this
            // view, erasing afterwards would wipe out the new load's number and it would never be
            // answered.
            current_.erase(v.get());
            // A failed load leaves the placeholder in the view; the completion is still called,
            // with null.
            if (image)
                v->setImage(image);
            if (completion)
                completion(image);
        });
    }
    // Dropping the number is enough: the steps already scheduled find nothing current and return
    // without calling progress or completion.
    void cancelImageLoad(const fd::Ref<ui::UIImageView>& view) override { current_.erase(view.get()); }
    // Only recorded, nothing is fetched, so the tests can check which neighbours were asked for
    // and in what order.
    void preload(const std::string& url) override { preloads.push_back(url); }

private:
    // The address serves as a key only and is never followed, so an entry may outlast its view.
    std::map<const ui::UIImageView*, std::uint64_t> current_;
    std::uint64_t next_ = 0;
};

std::string photoURL(int i, const char* extension = "jpg")
{
    return "http://pictures.test/" + std::to_string(i) + "." + extension;
}

class Reloads : public PhotoBrowserDelegate {
public:
    // Counts how often a browser reports back, which the tests use as the sign that a close has
    // begun.
    int reloads = 0;
    void CellPhotoImageReload() override { ++reloads; }
};

class PhotoBrowsers : public ui::UIKitTest {
protected:
    // The loader and the album folder are set for the whole process, so they must be in place
    // before a test makes a browser. The loader itself already exists here, since members are
    // initialised before the constructor's body runs.
    PhotoBrowsers()
    {
        PhotoImageLoader::setShared(loader);
        window = showWindow();
        window->setRootViewController(fd::make<ui::UIViewController>());
        album = home.path() / "Album";
        ui::UIImagePickerController::setLibraryFolder(album);
    }
    // Puts the process-wide settings back, so that a later test does not use this fixture's loader
    // or write to its album folder.
    ~PhotoBrowsers() override
    {
        ui::UIImagePickerController::setLibraryFolder(std::nullopt);
        PhotoImageLoader::setShared(nullptr);
    }

    // Thumbnails in a row on the screen behind, each with its small picture.
    std::vector<fd::Ref<BrowserPhoto>> makePhotos(int count, const char* extension = "jpg", ui::Size full = {640, 480})
    {
        std::vector<fd::Ref<BrowserPhoto>> photos;
        for (int i = 0; i < count; ++i) {
            // Five to a row, 60 points apart. Photo 6, for example, lands at x = 10 + 60 * 1 = 70
            // and y = 100 + 60 * 1 = 160.
            auto thumbnail = fd::make<ui::UIImageView>(Rect{{10.0 + 60 * (i % 5), 100.0 + 60 * (i / 5)}, {50, 50}});
            thumbnail->setImage(gfx::Image::filled({50, 50}, {200, 120, 40, 255}));
            thumbnail->setClipsToBounds(true);
            window->rootViewController()->view().addSubview(thumbnail);
            auto photo = fd::make<BrowserPhoto>();
            photo->setUrl(photoURL(i, extension));
            photo->setSrcImageView(thumbnail);
            // Every photo made here gets a full picture by default. It is larger and of another
            // colour than the thumbnail, so its arrival shows in both the size and the identity of
            // the image.
            loader->pictures[photo->url()] = gfx::Image::filled(full, {40, 90, 160, 255});
            photos.push_back(photo);
        }
        return photos;
    }
    // Draining once lets what show() queued run without moving the clock by any set time, so the
    // caller sees the browser at the beginning of its flight.
    fd::Ref<PhotoBrowser> open(const std::vector<fd::Ref<BrowserPhoto>>& photos, unsigned index)
    {
        auto browser = fd::make<PhotoBrowser>();
        browser->setDelegate(reloads);
        // Set before the photos are known, so an index out of range cannot be judged at this point
        // and has to be brought into range later.
        browser->setCurrentPhotoIndex(index);
        browser->setPhotos(photos);
        browser->show();
        drain();
        return browser;
    }
    // A page's tag is the base plus its photo's index, so subtracting the base gives the index
    // back. The result is sorted so that callers need not depend on the order in which the browser
    // holds its pages.
    static std::vector<int> pageIndexes(const PhotoBrowser& browser)
    {
        std::vector<int> indexes;
        for (const auto& page : browser.visiblePhotoViews())
            indexes.push_back(page->tag() - PhotoBrowser::kPageTagBase);
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }
    // Null when that photo has no page at the moment. The pointer is not owned: pages are reused,
    // so after scrolling away it may stand for another photo or none.
    static PhotoView* page(const PhotoBrowser& browser, int index)
    {
        for (const auto& view : browser.visiblePhotoViews())
            if (view->tag() == PhotoBrowser::kPageTagBase + index)
                return view.get();
        return nullptr;
    }
    // Gives "(none)" when there is no index label, so a missing label shows up as a readable
    // mismatch and not as a crash.
    std::string toolbarText(const PhotoBrowser& browser) const
    {
        return browser.toolbar()->indexLabel() ? browser.toolbar()->indexLabel()->text() : "(none)";
    }

    std::shared_ptr<ScriptedPhotoLoader> loader = std::make_shared<ScriptedPhotoLoader>();
    std::shared_ptr<Reloads> reloads = std::make_shared<Reloads>();
    fd::Ref<ui::UIWindow> window;
    std::filesystem::path album;
};

TEST_F(PhotoBrowsers, OpeningAtTheThirdOfFive)
{
    auto photos = makePhotos(5);
    auto browser = open(photos, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(photos[static_cast<std::size_t>(i)]->index(), i);
    EXPECT_EQ(pageIndexes(*browser), (std::vector<int>{2})) << "only page 2 exists";
    EXPECT_TRUE(ui::UIApplication::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(toolbarText(*browser), "3 / 5");
    // The order is part of the check: the photo before the opened one is preloaded first, then the
    // one after.
    EXPECT_EQ(loader->preloads, (std::vector<std::string>{photoURL(1), photoURL(3)})) << "the neighbours";
    EXPECT_EQ(loader->loads, (std::vector<std::string>{photoURL(2)}));

    // The flight from the thumbnail: it starts on the thumbnail's place, which is emptied meanwhile.
    PhotoView* shown = page(*browser, 2);
    ASSERT_NE(shown, nullptr);
    // If the thumbnail kept its picture, a person would see it twice during the flight, once in
    // its place and once flying.
    EXPECT_EQ(photos[2]->srcImageView()->image(), nullptr);
    EXPECT_FALSE(photos[2]->firstShow()) << "the flight is made once";
    // Fitted by the thumbnail's square picture until the full one arrives.
    const Rect flying = shown->imageView().frame();
    // The 50 x 50 thumbnail fits the width as a 320 x 320 square. Centred on a screen 568 high its
    // top would be at (568 - 320) / 2 = 124, and 124 * 0.8 = 99.2, where 0.8 is the lowest zoom of
    // a picture smaller than the screen.
    EXPECT_NEAR(flying.minY(), 99.2, 1e-9) << "the model frame is the target";
    EXPECT_EQ(flying.size, (ui::Size{320, 320}));
    EXPECT_FALSE(browser->toolbar()->saveButton()->isEnabled());

    // Just past the end of the flight but before the 0.5 s the loader needs, so the thumbnail is
    // back while the full picture is still missing.
    driver.advance(0.32);
    EXPECT_EQ(photos[2]->srcImageView()->image(), photos[2]->placeholder()) << "the thumbnail is back";
    EXPECT_EQ(shown->loadingView().superview(), shown) << "the full picture loads with the ring";
    // Takes the clock to 0.92 s, enough for the 0.5 s delay even when it is counted from the end
    // of the flight.
    driver.advance(0.6);
    EXPECT_EQ(photos[2]->image(), loader->pictures[photoURL(2)]);
    EXPECT_TRUE(browser->toolbar()->saveButton()->isEnabled());
    // A 640 x 480 picture becomes 320 x 240 at the screen's width, and (568 - 240) / 2 = 164
    // centres it.
    EXPECT_EQ(shown->imageView().frame(), (Rect{{0, 164}, {320, 240}})) << "fitted again to the full picture";
    for (int i : {0, 1, 3, 4})
        EXPECT_EQ(photos[static_cast<std::size_t>(i)]->srcImageView()->image(),
                  photos[static_cast<std::size_t>(i)]->placeholder())
            << "other thumbnails are untouched";

    // Scrolling brings page 3 in: it loads with the ring, its neighbours are preloaded.
    browser->photoScrollView()->setContentOffset({800, 0});
    // Offset 800 is two and a half pages of 320, so pages 2 and 3 are both partly in view.
    drain();
    EXPECT_EQ(pageIndexes(*browser), (std::vector<int>{2, 3}));
    EXPECT_EQ(loader->preloads.back(), photoURL(4));
    PhotoView* next = page(*browser, 3);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->loadingView().superview(), next);
    EXPECT_NE(next->loadingView().progressView(), nullptr);
    // Scrolling, and with it zooming, stays off until there is a full picture to move around in.
    EXPECT_FALSE(next->isScrollEnabled());
    // Between the progress report at 0.25 s and the picture at 0.5 s, the only span in which the
    // ring stands at 0.5.
    driver.advance(0.3);
    EXPECT_FLOAT_EQ(next->loadingView().progress(), 0.5f);
    browser->photoScrollView()->setContentOffset({960, 0});
    // At 960 page 3 fills the screen exactly, so page 2 is out of view and goes to the spares.
    // These 0.3 s bring page 3's load to 0.6 s, past its delay.
    driver.advance(0.3);
    EXPECT_EQ(pageIndexes(*browser), (std::vector<int>{3}));
    EXPECT_EQ(browser->reusablePhotoViews().size(), 1u);
    EXPECT_EQ(next->loadingView().superview(), nullptr) << "loaded: the ring is gone";
    EXPECT_TRUE(next->isScrollEnabled());
    EXPECT_EQ(toolbarText(*browser), "4 / 5");
    EXPECT_TRUE(browser->toolbar()->saveButton()->isEnabled());
}

// A tap on a thumbnail that fills its square with a wider picture opens the
// browser, as the space screens do: every frame of the flight, and the
// screen after it, show what a full redraw shows.
TEST_F(PhotoBrowsers, TheOpeningFlightLeavesNothingBehind)
{
    auto thumbnail = fd::make<ui::UIImageView>(Rect{{20, 300}, {70, 70}});
    // Twice as wide as high: filling the 70 x 70 square makes the picture 140 x 70, so half of it
    // is clipped away. The flight has to start from a view that draws less than its picture.
    thumbnail->setImage(gfx::Image::filled({120, 60}, {200, 120, 40, 255}));
    thumbnail->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    thumbnail->setClipsToBounds(true);
    window->rootViewController()->view().addSubview(thumbnail);
    auto photo = fd::make<BrowserPhoto>();
    photo->setUrl(photoURL(0));
    photo->setSrcImageView(thumbnail);
    loader->pictures[photo->url()] = gfx::Image::filled({640, 480}, {40, 90, 160, 255});
    fd::Ref<PhotoBrowser> browser;
    // The block writes to the local browser, which is still null if the tap never reached the
    // thumbnail. The check after the tap relies on that.
    UIViewWhenTappedBlocks::whenTapped(*thumbnail, [&] {
        browser = fd::make<PhotoBrowser>();
        browser->setPhotos({photo});
        browser->show();
    });
    drain();
    ASSERT_TRUE(driver.tap(*thumbnail));
    ASSERT_TRUE(browser);
    // 24 frames of 1/60 s make 0.4 s, which covers the flight and the first frames after it.
    for (int frame = 0; frame < 24; ++frame) {
        SCOPED_TRACE(frame);
        driver.advance(1.0 / 60);
        // Compares what was repainted piece by piece with the same screen drawn afresh. A strip
        // the moving picture left unpainted shows as a difference, and the loop stops at the first
        // such frame.
        ASSERT_TRUE(screenMatchesFullRedraw());
    }
    // Long enough for the load, the ring's removal and the fit to the full picture, each of which
    // also repaints only part of the screen.
    driver.advance(5);
    EXPECT_TRUE(screenMatchesFullRedraw());
}

TEST_F(PhotoBrowsers, TheLoadingViewKeepsTheScreensBounds)
{
    auto loading = fd::make<PhotoLoadingView>();
    // Whoever sets the frame, the view's own type or any code that holds a view.
    ui::UIView& asView = *loading;
    // A smaller frame, a shifted one of full size and an empty one: none may have any effect on
    // size or origin.
    for (const Rect& given : {Rect{{0, 0}, {100, 50}}, Rect{{20, 30}, {320, 568}}, Rect{}}) {
        loading->setFrame(given);
        EXPECT_EQ(loading->frame(), (Rect{{0, 0}, {320, 568}}));
        // The same call through the base type must reach the view's own rule, which holds only
        // while setFrame is dispatched virtually.
        asView.setFrame(given);
        EXPECT_EQ(loading->frame(), (Rect{{0, 0}, {320, 568}}));
    }
}

TEST_F(PhotoBrowsers, PageIndexStaysInTheList)
{
    auto photos = makePhotos(4);
    auto browser = open(photos, 0);
    ui::UIScrollView& scroll = *browser->photoScrollView();
    // Pages are 320 wide and the index is the page at the left edge, rounded down: 319 is still
    // page 0 and 320 is page 1. The index is unsigned, so a negative offset has to be held at 0
    // before it is converted, and 1020 / 320 = 3.19 stays on the last page, 3.
    const struct {
        double offset;
        unsigned index;
        std::string text;
    } cases[] = {
        {-60, 0, "1 / 4"}, // a bounce to the left of the first page
        {0, 0, "1 / 4"},    {319, 0, "1 / 4"},  {320, 1, "2 / 4"},
        {960, 3, "4 / 4"},  {1020, 3, "4 / 4"}, // a bounce past the last page
        {-0.5, 0, "1 / 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        // Nothing is drained or advanced after this, so the index and the toolbar must be right as
        // soon as the offset is set.
        scroll.setContentOffset({c.offset, 0});
        EXPECT_EQ(browser->currentPhotoIndex(), c.index);
        EXPECT_EQ(toolbarText(*browser), c.text);
        // Checks the pages as well as the number: a bounce must not create a page for photo -1 or
        // photo 4.
        for (int index : pageIndexes(*browser)) {
            EXPECT_GE(index, 0);
            EXPECT_LT(index, 4);
        }
    }
    // A person dragging past the first page sees the first page's number throughout.
    scroll.setContentOffset({0, 0});
    drain();
    auto& app = ui::UIApplication::sharedApplication();
    app.touchDown({40, 300});
    // Eight moves of 20 points to the right, 160 in all. Each is checked on its own, because a
    // wrong number that lasted one frame would be gone by the end of the drag.
    for (int x = 60; x <= 200; x += 20) {
        driver.advance(0.016);
        app.touchMove({static_cast<double>(x), 300});
        EXPECT_LE(scroll.contentOffset().x, 0);
        EXPECT_EQ(browser->currentPhotoIndex(), 0u);
        EXPECT_EQ(toolbarText(*browser), "1 / 4");
    }
    // Makes sure the checks above ran with a negative offset. If the drag had not moved the view,
    // they would all have passed without testing anything.
    EXPECT_LT(scroll.contentOffset().x, -20) << "the drag went past the first page";
    app.touchUp({200, 300});
    driver.advance(1.0);
    // After release the bounce must settle on exactly 0, not merely near it.
    EXPECT_EQ(scroll.contentOffset().x, 0);
}

TEST_F(PhotoBrowsers, IndexSetPastTheEndOpensTheLast)
{
    auto photos = makePhotos(3);
    auto browser = open(photos, 7);
    EXPECT_EQ(browser->currentPhotoIndex(), 2u);
    // The index is brought into range before the flight's photo is chosen: 7 becomes 2, and only
    // photo 2 may be marked for a first show. The other two would otherwise fly in when scrolled
    // to.
    EXPECT_TRUE(!photos[0]->firstShow() && !photos[1]->firstShow());
    EXPECT_EQ(pageIndexes(*browser), (std::vector<int>{2}));
    EXPECT_EQ(toolbarText(*browser), "3 / 3");
}

TEST_F(PhotoBrowsers, AnEmptyListShowsNothing)
{
    auto browser = open({}, 0);
    // With no photos show() must stop before its view is loaded, before it becomes a child
    // controller and before the status bar is hidden. Otherwise an empty browser would cover the
    // screen with no page to tap to close it.
    EXPECT_FALSE(browser->isViewLoaded());
    EXPECT_TRUE(window->rootViewController()->childViewControllers().empty());
    EXPECT_FALSE(ui::UIApplication::sharedApplication().isStatusBarHidden());
    EXPECT_TRUE(loader->loads.empty());
}

TEST_F(PhotoBrowsers, APhotoWithoutThumbnailLoadsAtOnce)
{
    auto photo = fd::make<BrowserPhoto>();
    photo->setUrl(photoURL(0));
    loader->pictures[photoURL(0)] = gfx::Image::filled({640, 480}, {1, 2, 3, 255});
    // No source view is set, so there is no place to fly from, and the load cannot wait for a
    // flight's end to start.
    auto browser = open({photo}, 0);
    PhotoView* shown = page(*browser, 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->loadingView().superview(), shown) << "the ring shows at once";
    driver.advance(0.6);
    EXPECT_EQ(photo->image(), loader->pictures[photoURL(0)]);
    EXPECT_EQ(shown->imageView().frame(), (Rect{{0, 164}, {320, 240}}));
}

TEST_F(PhotoBrowsers, ASinglePhoto)
{
    auto photos = makePhotos(1);
    auto browser = open(photos, 0);
    // With one photo a count such as "1 / 1" says nothing, so the label is not made at all and
    // callers must expect null here, while the save button is still there.
    EXPECT_EQ(browser->toolbar()->indexLabel(), nullptr) << "no index label";
    EXPECT_NE(browser->toolbar()->saveButton(), nullptr);
    EXPECT_EQ(pageIndexes(*browser), (std::vector<int>{0}));
    EXPECT_TRUE(loader->preloads.empty()) << "no neighbours";
    driver.advance(1.0);
    EXPECT_TRUE(browser->toolbar()->saveButton()->isEnabled());
    EXPECT_TRUE(browser->reusablePhotoViews().empty());
}

TEST_F(PhotoBrowsers, AGifLoadsAfterTheFlight)
{
    // Only the extension differs from the other tests; the scripted picture is an ordinary one. It
    // is the URL that makes the browser put the load off, whereas a jpg is asked for at once.
    auto photos = makePhotos(2, "gif");
    auto browser = open(photos, 0);
    PhotoView* shown = page(*browser, 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(loader->loads.empty()) << "nothing loads during the flight";
    // Until the flight is over the page shows just the thumbnail's picture.
    EXPECT_EQ(shown->imageView().image(), photos[0]->placeholder());
    driver.advance(0.32);
    EXPECT_EQ(loader->loads, (std::vector<std::string>{photoURL(0, "gif")}));
    EXPECT_EQ(shown->loadingView().superview(), shown) << "with the ring";
    driver.advance(0.6);
    EXPECT_EQ(shown->imageView().image(), loader->pictures[photoURL(0, "gif")]);
}

TEST_F(PhotoBrowsers, AFailedLoadSaysSo)
{
    auto photos = makePhotos(3);
    // Done after makePhotos, which registers every picture, and before page 1 is made. The loader
    // then answers that page with null.
    loader->pictures.erase(photoURL(1));
    // Opening at photo 0 and scrolling over means the failure happens on a page that had no
    // flight, with a good photo on either side.
    auto browser = open(photos, 0);
    driver.advance(1.0);
    browser->photoScrollView()->setContentOffset({320, 0});
    driver.advance(1.0);
    PhotoView* failed = page(*browser, 1);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->loadingView().superview(), failed);
    ASSERT_NE(failed->loadingView().failureLabel(), nullptr);
    EXPECT_EQ(failed->loadingView().failureLabel()->superview(), &failed->loadingView());
    EXPECT_EQ(failed->loadingView().failureLabel()->text(), kPhotoLoadFailedText);
    // The progress view still exists after the failure and is only taken out of its parent, so the
    // parent is what has to be checked, not the pointer.
    EXPECT_EQ(failed->loadingView().progressView()->superview(), nullptr) << "the ring is gone";
    EXPECT_FALSE(failed->isScrollEnabled());
    EXPECT_NE(driver.find(ui::testing::Finder::text(kPhotoLoadFailedText)), nullptr) << "a person sees the text";
    // There is no picture to write, so saving must stay off even though the load has ended.
    EXPECT_FALSE(browser->toolbar()->saveButton()->isEnabled());

    browser->photoScrollView()->setContentOffset({640, 0});
    driver.advance(1.0);
    // Page 2 may be built from a page used before, so this also shows that neither the failure
    // text nor the disabled scrolling sticks to it.
    EXPECT_TRUE(page(*browser, 2)->isScrollEnabled()) << "the others are unaffected";
    EXPECT_EQ(page(*browser, 2)->loadingView().superview(), nullptr);
}

TEST_F(PhotoBrowsers, ZoomLimitsFollowThePicture)
{
    // The minimum is the scale that shows the whole picture, such as 320 / 640 = 0.5 or 568 / 1136
    // = 0.5, but 0.8 for a picture smaller than the screen. Frames come from fitting the width:
    // 320 x 1136 is centred at (568 - 1136) / 2 = -284. The 100 x 400 picture becomes 320 x 1280,
    // whose centred top of -356 times 0.8 gives -284.8.
    const struct {
        ui::Size picture;
        double minimum;
        Rect frame;
    } cases[] = {
        {{160, 120}, 0.8, {{0, 164}, {320, 240}}},     // smaller both ways
        {{640, 480}, 0.5, {{0, 164}, {320, 240}}},     // wider than the screen
        {{320, 1136}, 0.5, {{0, -284}, {320, 1136}}},  // taller than the screen: centred on it
        {{100, 400}, 0.8, {{0, -284.8}, {320, 1280}}}, // narrow and short: the offset scaled by the minimum
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + " x " + std::to_string(c.picture.height));
        auto photos = makePhotos(1, "jpg", c.picture);
        auto browser = open(photos, 0);
        driver.advance(1.0);
        PhotoView* shown = page(*browser, 0);
        ASSERT_NE(shown, nullptr);
        EXPECT_DOUBLE_EQ(shown->maximumZoomScale(), 4.0);
        EXPECT_NEAR(shown->minimumZoomScale(), c.minimum, 1e-9);
        EXPECT_NEAR(shown->zoomScale(), c.minimum, 1e-9);
        // Only the top edge and the height are compared, as these are what the fitting decides;
        // the width always follows the screen.
        EXPECT_EQ(shown->imageView().frame().origin.y, c.frame.origin.y);
        EXPECT_EQ(shown->contentSize().height, c.frame.height());

        // A double tap zooms to the maximum, another back to the minimum; neither closes.
        ASSERT_TRUE(driver.tapAt({160, 284}));
        // No time passes between the two taps, so they count as one double tap.
        ASSERT_TRUE(driver.tapAt({160, 284}));
        // A second is also well past the 0.2 s for which a single tap waits, so a close wrongly
        // set off by the first tap would have shown by now.
        driver.advance(1.0);
        EXPECT_NEAR(shown->zoomScale(), 4.0, 1e-6);
        ASSERT_TRUE(driver.tapAt({160, 284}));
        ASSERT_TRUE(driver.tapAt({160, 284}));
        driver.advance(1.0);
        EXPECT_NEAR(shown->zoomScale(), c.minimum, 1e-6);
        EXPECT_TRUE(browser->isViewLoaded() && browser->view().superview()) << "still open";
        EXPECT_EQ(reloads->reloads, 0);
        // Taken down by hand, because closing by a tap would run the flight and report to the
        // delegate, whose count must stay 0 over all cases. Without this the next case's browser
        // would be opened over this one.
        browser->view().removeFromSuperview();
        browser->removeFromParentViewController();
    }
}

TEST_F(PhotoBrowsers, ASingleTapFliesBackAndCloses)
{
    auto photos = makePhotos(3);
    auto browser = open(photos, 1);
    driver.advance(1.0);
    // Watches the browser's lifetime without extending it.
    std::weak_ptr<PhotoBrowser> weak = browser;
    ASSERT_EQ(window->rootViewController()->childViewControllers().size(), 1u);
    // Gives up the test's own reference. From here the browser lives only through what the program
    // itself holds, and the last check can show that closing releases it.
    browser.reset();

    ASSERT_TRUE(driver.tapAt({160, 284}));
    driver.advance(0.1);
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(reloads->reloads, 0) << "it waits 0.2 s for a second tap";
    // 0.1 + 0.12 = 0.22 s, just past the wait for a second tap: the close has begun, but its
    // flight has not ended.
    driver.advance(0.12);
    EXPECT_EQ(reloads->reloads, 1);
    EXPECT_FALSE(ui::UIApplication::sharedApplication().isStatusBarHidden()) << "the status bar is restored";
    EXPECT_EQ(photos[1]->srcImageView()->image(), nullptr) << "the thumbnail is emptied during the flight";
    // By now the flight is over, and three things must have happened: the thumbnail has its
    // picture back, the child controller is gone and nothing holds the browser.
    driver.advance(0.5);
    EXPECT_EQ(photos[1]->srcImageView()->image(), photos[1]->placeholder());
    EXPECT_TRUE(window->rootViewController()->childViewControllers().empty());
    EXPECT_TRUE(weak.expired()) << "the browser ended";
}

TEST_F(PhotoBrowsers, SavingToTheAlbum)
{
    auto photos = makePhotos(3);
    auto browser = open(photos, 0);
    driver.advance(1.0);
    ui::UIButton* save = browser->toolbar()->saveButton();
    ASSERT_TRUE(save->isEnabled());
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("保存")));
    // Waits on the main loop for the photo's own saved mark instead of moving the clock by a
    // guessed time, since writing the file is real work.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return photos[0]->save(); }));
    drain();
    EXPECT_NE(driver.find(ui::testing::Finder::text("成功保存到相册")), nullptr);
    driver.advance(1.5);
    EXPECT_NE(driver.find(ui::testing::Finder::text("成功保存到相册")), nullptr) << "read for its whole time";
    // The button goes off once the photo is saved, so tapping again cannot put a second copy in
    // the album.
    EXPECT_FALSE(save->isEnabled());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(album))
        files.push_back(entry.path().filename());
    // The whole listing is compared, so a second file or a leftover temporary one fails the test
    // too.
    ASSERT_EQ(files, (std::vector<std::filesystem::path>{"IMG_0001.JPG"}));
    // Reads the file back and decodes it: a file of the right name could still be cut short. The
    // size of 640 x 480 also proves that the full picture was saved and not the 50 x 50 thumbnail.
    const auto bytes = fd::readFile(album / "IMG_0001.JPG");
    ASSERT_TRUE(bytes);
    auto written = gfx::Image::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)->size(), (ui::Size{640, 480}));

    // Its picture coming again (the page shown anew) leaves the button off.
    browser->photoScrollView()->setContentOffset({320, 0});
    driver.advance(1.0);
    // The toolbar has one button for all photos, so its state has to be worked out again whenever
    // the shown photo changes.
    EXPECT_TRUE(save->isEnabled()) << "the second photo is not saved";
    browser->photoScrollView()->setContentOffset({0, 0});
    driver.advance(1.0);
    EXPECT_FALSE(save->isEnabled()) << "saved once, the first stays off";
    driver.advance(3.0);

    // A folder that cannot be written reports the failure.
    std::filesystem::remove_all(album);
    {
        std::ofstream(album) << "a file where the folder should be";
    }
    browser->photoScrollView()->setContentOffset({320, 0});
    driver.advance(1.0);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("保存")));
    ASSERT_TRUE(
        tov::testing::runMainLoopUntil([&] { return driver.find(ui::testing::Finder::text("保存失败")) != nullptr; }));
    // A failed save must leave the photo unmarked and the button on, so that it can be tried
    // again.
    EXPECT_FALSE(photos[1]->save());
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(PhotoBrowsers, OnlyPhotosNearTheShownPagesKeepPictures)
{
    auto photos = makePhotos(10);
    auto browser = open(photos, 0);
    driver.advance(1.0);
    for (int page = 1; page < 10; ++page) {
        browser->photoScrollView()->setContentOffset({320.0 * page, 0});
        // A full second per page lets each load finish. Otherwise few photos would hold a picture
        // simply because none had arrived, and the limit would not be tested.
        driver.advance(1.0);
        int holding = 0;
        for (int i = 0; i < 10; ++i) {
            if (photos[static_cast<std::size_t>(i)]->image()) {
                ++holding;
                // Being near is measured from the page now shown, so photos further back must have
                // let go of pictures they did load.
                EXPECT_LE(std::abs(i - page), 1) << "photo " << i << " at page " << page;
            }
        }
        EXPECT_LE(holding, 3);
        // Spares are kept for reuse and not collected: their number may not grow with the pages
        // visited.
        EXPECT_LE(browser->reusablePhotoViews().size(), 2u);
        for (const auto& spare : browser->reusablePhotoViews())
            EXPECT_EQ(spare->imageView().image(), nullptr) << "a spare page holds no picture";
    }
}

TEST_F(PhotoBrowsers, LoadsThroughTheWebImageManagerFromNginx)
{
    // Takes the fixture's scripted loader away again before any browser is made, so this test goes
    // through the real download and cache.
    PhotoImageLoader::setShared(nullptr); // the browser's own loader
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    std::vector<fd::Ref<BrowserPhoto>> photos;
    // None of these has a thumbnail, so there is no flight. The second is the neighbour that gets
    // preloaded, and the third is served with bytes that do not decode.
    for (const char* name : {"wide.png", "small.jpg", "text.png"}) {
        auto photo = fd::make<BrowserPhoto>();
        photo->setUrl(server.url(name));
        photos.push_back(photo);
    }
    auto browser = open(photos, 0);
    // Answers come over a real connection, so the waits here are on conditions; moving the virtual
    // clock would not bring them sooner.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return photos[0]->image() != nullptr; }));
    EXPECT_EQ(photos[0]->image()->size(), (ui::Size{400, 300}));
    const auto& cache = WebImageManager::sharedManager()->imageCache();
    // The cache is asked under the photo's URL, the same key the page will use later, so a hit
    // here means the page need not download it again.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] {
        return cache->imageFromMemoryCacheForKey(server.url("small.jpg")) != nullptr;
    })) << "the neighbour was preloaded into the image cache";
    EXPECT_EQ(photos[1]->image(), nullptr) << "its page is not made yet";

    // Jumps over page 1 straight to page 2, so the failing photo is loaded by its own page.
    browser->photoScrollView()->setContentOffset({640, 0});
    drain();
    PhotoView* failed = page(*browser, 2);
    ASSERT_NE(failed, nullptr);
    // Both parts are needed: the label may not have been made yet, and an existing one counts only
    // while it is in a view.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] {
        return failed->loadingView().failureLabel() && failed->loadingView().failureLabel()->superview();
    })) << "bytes that are no picture fail the page";
    EXPECT_EQ(failed->loadingView().failureLabel()->text(), kPhotoLoadFailedText);
}

// ---- pictures ------------------------------------------------------------------------------

class PhotoBrowserGolden : public ui::UIKitPictureTest {
protected:
    // Needs neither a delegate nor an album folder, because these tests only take pictures and
    // never close or save.
    PhotoBrowserGolden()
    {
        PhotoImageLoader::setShared(loader);
        window = showWindow();
        window->setRootViewController(fd::make<ui::UIViewController>());
    }
    ~PhotoBrowserGolden() override { PhotoImageLoader::setShared(nullptr); }

    std::shared_ptr<ScriptedPhotoLoader> loader = std::make_shared<ScriptedPhotoLoader>();
    fd::Ref<ui::UIWindow> window;
};

TEST_F(PhotoBrowserGolden, ToolbarAndRing)
{
    // Far longer than the test runs: neither the scripted progress at 5 s nor the answer at 10 s
    // can arrive and disturb the ring before the picture is taken.
    loader->delay = 10;
    std::vector<fd::Ref<BrowserPhoto>> photos;
    for (int i = 0; i < 5; ++i) {
        auto photo = fd::make<BrowserPhoto>();
        photo->setUrl(photoURL(i));
        photos.push_back(photo);
    }
    // The one opened has a thumbnail to fly from; the others have none.
    auto thumbnail = fd::make<ui::UIImageView>(Rect{{20, 80}, {60, 60}});
    thumbnail->setImage(gfx::Image::filled({60, 60}, {90, 140, 200, 255}));
    window->rootViewController()->view().addSubview(thumbnail);
    photos[1]->setSrcImageView(thumbnail);
    auto browser = fd::make<PhotoBrowser>();
    browser->setCurrentPhotoIndex(1);
    browser->setPhotos(photos);
    browser->show();
    // Lets the flight end, so the picture shows the page at rest with its ring.
    driver.advance(0.4);
    PhotoView* shown = nullptr;
    // One page is in view after opening, so whichever the loop ends on is the one shown.
    for (const auto& view : browser->visiblePhotoViews())
        shown = view.get();
    ASSERT_NE(shown, nullptr);
    // Set by hand, so that the drawn ring depends on this value alone and not on any timing.
    shown->loadingView().setProgress(0.4f);
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "ui/golden/photo-browser-ring.png"));

    // The ring alone at a few points of its way.
    for (float progress : {0.0001f, 0.25f, 0.7f}) {
        // The first value is nearly but not quite zero, which draws the smallest arc there can be.
        // The file's number is the percentage cut to a whole one, so 0.0001 gives 0 and 0.25 gives
        // 25; two values within the same percent would share one picture.
        SCOPED_TRACE(progress);
        auto ring = fd::make<PhotoProgressView>(Rect{{0, 0}, {60, 60}});
        ring->setProgress(progress);
        auto ground = fd::make<ui::UIView>(Rect{{0, 0}, {80, 80}});
        ground->setBackgroundColor(ui::Color::hex(0x3A5F7D));
        // Centres the 60-point ring on the 80-point ground, leaving 10 points all round so that
        // its edge is in the picture.
        ring->setCenter({40, 40});
        ground->addSubview(ring);
        EXPECT_TRUE(tov::testing::matchesGolden(*ground->snapshotImage(),
                                                "ui/golden/photo-ring-" +
                                                    std::to_string(static_cast<int>(progress * 100)) + ".png"));
    }
}

} // namespace
} // namespace tov
