// The scaled-image cache: drawing fitted and centred, file names by URL and
// rounded size, loads against nginx, and image views and buttons filled
// through Tool, from the cache at once or after a load.
#include "support/ImageServer.h"

#include "core/Tool.h"
#include "dispatch/Clock.h"
#include "dispatch/Operation.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "graphics/Image.h"
#include "storage/IconDownloader.h"
#include "storage/ImageCacher.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "uikit/CAAnimation.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"

#include <gtest/gtest.h>

using namespace tov;

namespace imagecacher_test {

// Follows a picture from its URL to the screen: scaled drawing by itself, then the name of the
// cached file, then a load that draws and stores, then views that get the result on the main
// thread. Tests that load share one image server and fail early with its error log when it is not
// running. Sizes given to a view are in points and the stored pictures in pixels, two to a point
// here. Pixels are judged by alpha, since margins are transparent and the test pictures opaque.
fd::URL url(std::string_view name)
{
    return fd::URL::parse(tov::testing::ImageServer::shared().url(name)).value();
}

// Null stands both for a file that can't be read and for bytes that don't decode, so one assertion
// on the result covers the two.
fd::Ref<gfx::Image> readPng(const std::filesystem::path& path)
{
    auto bytes = fd::readFile(path);
    if (!bytes)
        return nullptr;
    auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return image ? *image : nullptr;
}

std::uint8_t alphaAt(const gfx::Image& image, std::uint32_t x, std::uint32_t y)
{
    return image.bitmap().pixel(x, y).a;
}

} // namespace imagecacher_test

using imagecacher_test::alphaAt;

TEST(ImageCacher, DrawsFittedAndCentredOnATransparentCanvas)
{
    auto picture = gfx::Image::filled(gfx::Size{400, 300}, gfx::Rgba8{200, 0, 0, 255}, 1);
    struct Case {
        double width, height;
        double canvasWidth, canvasHeight; // 0: no image
        std::uint32_t firstOpaqueRow;
    };
    // The smaller scale wins when both sides are given: 200 / 400 = 0.5 against 200 / 300 = 0.67
    // makes 200 x 150, and (200 - 150) / 2 leaves 25 clear rows above and below. A side of 0 is
    // free and follows the picture's shape: 100 * 400 / 300 = 133.3.
    const Case cases[] = {
        {200, 200, 200, 200, 25}, // 200 x 150 at y = 25
        {0, 100, 133.3, 100, 0},  // height only: no margins
        {100, 0, 100, 75, 0},     // width only
        {400, 300, 400, 300, 0},  // its own size
        {0, 0, 0, 0, 0},          // no size: nothing drawn
        {0.5, 0.5, 0, 0, 0},      // under one pixel
    };
    for (const Case& c : cases) {
        auto drawn = ImageCacher::drawScaled(*picture, c.width, c.height);
        if (c.canvasWidth == 0) {
            EXPECT_FALSE(drawn) << c.width << "x" << c.height;
            continue;
        }
        ASSERT_TRUE(drawn) << c.width << "x" << c.height;
        const auto& bitmap = drawn->bitmap();
        // A side such as 133.3 is no whole number of pixels, so either rounding is accepted.
        EXPECT_NEAR(bitmap.width(), c.canvasWidth, 1) << c.width << "x" << c.height;
        EXPECT_NEAR(bitmap.height(), c.canvasHeight, 1) << c.width << "x" << c.height;
        // The probes keep a row or more away from the picture's edge, where a blended row could
        // have any alpha. With 25 clear rows in 200 the picture fills rows 25 to 174: rows 26 and
        // 173 must be opaque, rows 23 and 176 clear.
        const std::uint32_t middle = bitmap.width() / 2;
        EXPECT_EQ(alphaAt(*drawn, middle, c.firstOpaqueRow + 1), 255) << c.width << "x" << c.height;
        EXPECT_EQ(alphaAt(*drawn, middle, bitmap.height() - c.firstOpaqueRow - 2), 255) << c.width << "x" << c.height;
        // Without margins there is nothing to probe, and the unsigned row 0 - 2 would wrap round
        // to a huge number.
        if (c.firstOpaqueRow > 1) {
            EXPECT_EQ(alphaAt(*drawn, middle, c.firstOpaqueRow - 2), 0) << c.width << "x" << c.height;
            EXPECT_EQ(alphaAt(*drawn, middle, bitmap.height() - c.firstOpaqueRow + 1), 0) << c.width << "x" << c.height;
        }
    }
}

// For a view that fills itself (aspect fill): the picture covers the whole
// size, cropped, so that no transparent margin shows as a blank band.
TEST(ImageCacher, ACoveringPictureHasNoMargins)
{
    struct Case {
        gfx::Size picture;
        double width, height;
    };
    // Here the larger scale wins: 400 x 300 into 180 x 200 takes 200 / 300, giving about 267 x
    // 200, of which 180 columns stay. 300 x 400 into 200 x 100 gives 200 x 267, of which 100 rows
    // stay.
    const Case cases[] = {
        {{400, 300}, 180, 200}, // wider than the box: cropped at the sides
        {{300, 400}, 200, 100}, // taller: cropped above and below
        {{400, 300}, 200, 150}, // the same shape
    };
    for (const Case& c : cases) {
        auto picture = gfx::Image::filled(c.picture, gfx::Rgba8{200, 0, 0, 255}, 1);
        auto drawn = ImageCacher::drawScaled(*picture, c.width, c.height, ScaledImageFit::Cover);
        ASSERT_TRUE(drawn) << c.width << "x" << c.height;
        const auto& bitmap = drawn->bitmap();
        EXPECT_EQ(bitmap.width(), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(bitmap.height(), static_cast<std::uint32_t>(c.height));
        // A margin on any side would take in at least two corners, so four opaque corners rule out
        // margins at the sides as well as above and below.
        for (std::uint32_t x : {0u, bitmap.width() - 1}) {
            for (std::uint32_t y : {0u, bitmap.height() - 1})
                EXPECT_EQ(alphaAt(*drawn, x, y), 255) << c.width << "x" << c.height << " at " << x << "," << y;
        }
    }
    const auto a = fd::URL::parse("http://school.example/a.png").value();
    tov::testing::TestHome home;
    // The two fits draw different pictures for the same URL and size, so a shared file would show
    // one view the other's drawing. Inside is the default fit and keeps the plain name.
    EXPECT_NE(cachedImagePath(a, 180, 200, ScaledImageFit::Cover), cachedImagePath(a, 180, 200)) << "a file of its own";
    EXPECT_EQ(cachedImagePath(a, 180, 200, ScaledImageFit::Inside), cachedImagePath(a, 180, 200));

    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto fallback = gfx::Image::filled(gfx::Size{10, 10}, gfx::Rgba8{0, 0, 0, 255}, 1);
    auto filling = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {90, 100}});
    // The content mode must be set before the load is asked for: it is what makes Tool choose the
    // covering fit.
    filling->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    Tool::setImageWithCache(server.url("wide.png"), filling, fallback);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return filling->image() != fallback; }));
    const auto& shown = *filling->image();
    EXPECT_EQ(shown.bitmap().width(), 180u);
    EXPECT_EQ(shown.bitmap().height(), 200u);
    // The picture is wider than it is tall, so fitted inside 180 x 200 it would leave rows 1 and
    // 198 clear.
    EXPECT_EQ(alphaAt(shown, 90, 1), 255) << "no margin above";
    EXPECT_EQ(alphaAt(shown, 90, 198), 255) << "nor below";
    EXPECT_TRUE(cachedImageExists(imagecacher_test::url("wide.png"), 180, 200, ScaledImageFit::Cover));
    EXPECT_FALSE(cachedImageExists(imagecacher_test::url("wide.png"), 180, 200));
}

TEST(ImageCacher, FileNamesFollowTheUrlAndTheRoundedSize)
{
    tov::testing::TestHome home;
    const auto a = fd::URL::parse("http://school.example/a.png").value();
    const auto b = fd::URL::parse("http://school.example/b.png").value();
    const auto path = cachedImagePath(a, 200, 200).value();
    EXPECT_EQ(path.parent_path(), fd::cachesDirectory() / "TOV");
    EXPECT_TRUE(path.filename().string().starts_with("cachedImage-"));
    struct Case {
        const fd::URL& url;
        double width, height;
        bool same;
    };
    // Sides are rounded before they go into the name: 199.6 and 200.4 both become 200 and share a
    // file. A whole pixel more on either side, or another URL, gives another file.
    const Case cases[] = {
        {a, 199.6, 200, true}, {a, 200.4, 200.4, true}, {a, 200, 201, false},
        {a, 201, 200, false},  {b, 200, 200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cachedImagePath(c.url, c.width, c.height) == path, c.same)
            << c.url.absoluteString() << " " << c.width;

    EXPECT_EQ(cachesDirectoryPath("TOV"), fd::cachesDirectory() / "TOV");
    // The folder must be a single plain name: a/b is refused although it would stay below the
    // caches folder.
    for (std::string_view name : {"", ".", "..", "../up", "a/b", "/abs"})
        EXPECT_FALSE(cachesDirectoryPath(name)) << name;
    // Working out a path creates no file, so nothing exists yet for the size asked about above.
    EXPECT_FALSE(cachedImageExists(a, 200, 200));
}

TEST(ImageCacher, LoadsDrawsAndWritesThePngAgainstNginx)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto cacher = ImageCacher::defaultCacher();
    // Without a view handle the drawn picture is simply returned. The file is already written by
    // then, so the checks below need no main loop.
    auto drawn = cacher->cacheImage(ImageCacherRequest{imagecacher_test::url("wide.png"), std::nullopt, "200", "200"});
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(cachedImageExists(imagecacher_test::url("wide.png"), 200, 200));
    auto stored = imagecacher_test::readPng(*cachedImagePath(imagecacher_test::url("wide.png"), 200, 200));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bitmap().width(), 200u);
    EXPECT_EQ(stored->bitmap().height(), 200u);
    // Row 10 lies in the clear margin above the fitted picture and row 100 in its middle, so the
    // stored PNG has kept its transparency.
    EXPECT_EQ(alphaAt(*stored, 100, 10), 0);
    EXPECT_EQ(alphaAt(*stored, 100, 100), 255);
    // Only the finished file is ever in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(fd::cachesDirectory() / "TOV"))
        EXPECT_TRUE(entry.path().filename().string().starts_with("cachedImage-")) << entry.path();

    // A load that gives no picture returns null and must leave no file, or cachedImageExists would
    // report a picture that was never drawn.
    for (std::string_view name : {"none.png", "text.png"}) {
        EXPECT_FALSE(cacher->cacheImage(ImageCacherRequest{imagecacher_test::url(name), std::nullopt, "200", "200"}))
            << name;
        EXPECT_FALSE(cachedImageExists(imagecacher_test::url(name), 200, 200)) << name;
    }
}

TEST(ImageCacher, ToolShowsTheDefaultThenTheScaledImageThenTheFile)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    auto fallback = gfx::Image::filled(gfx::Size{10, 10}, gfx::Rgba8{0, 0, 0, 255}, 1);
    auto imageView = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {100, 50}});
    auto button = fd::make<ui::UIButton>();
    button->setFrame(ui::Rect{{0, 0}, {120, 60}});
    // The image is read through a function because it changes during the load, and because a view
    // and a button keep it in different places.
    struct Case {
        fd::Ref<ui::UIView> view;
        std::function<fd::Ref<gfx::Image>()> shown;
        std::uint32_t pixelWidth;
    };
    const Case cases[] = {
        {imageView, [&] { return imageView->image(); }, 200},
        {button, [&] { return button->imageForState(ui::UIControlState::Normal); }, 240},
    };
    const std::string wide = server.url("wide.png");
    for (const Case& c : cases) {
        // The default is in place when the call returns: it is read below before the main loop has
        // run.
        Tool::setImageWithCache(wide, c.view, fallback);
        auto shown = c.shown();
        ASSERT_TRUE(shown);
        // The default image, fitted to a button.
        EXPECT_EQ(shown->size().width, c.view == button ? 120 : 10);
        // An image is there already, the default, so the wait goes by pixel width: 100 points make
        // 200 pixels and the button's 120 make 240.
        ASSERT_TRUE(
            tov::testing::runMainLoopUntil([&] { return c.shown() && c.shown()->bitmap().width() == c.pixelWidth; }));
        EXPECT_EQ(c.shown()->bitmap().height(), c.pixelWidth / 2);
        auto transition = std::dynamic_pointer_cast<ui::CATimedAnimation>(
            c.view->layer().animationForKey(ImageCacher::kTransitionKey));
        ASSERT_TRUE(transition);
        EXPECT_EQ(transition->duration(), ImageCacher::kTransitionDuration);
        // A finished load must give up its handle, or the view would still count as loading.
        EXPECT_FALSE(ui::UIViewLoad::currentHandle(c.view));
    }
    EXPECT_TRUE(cachedImageExists(imagecacher_test::url("wide.png"), 200, 100));

    // Now from the file, at once and without a transition.
    auto again = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {100, 50}});
    Tool::setImageWithCache(wide, again, fallback);
    ASSERT_TRUE(again->image());
    EXPECT_EQ(again->image()->bitmap().width(), 200u);
    EXPECT_FALSE(again->layer().animationForKey(ImageCacher::kTransitionKey));
}

TEST(ImageCacher, ATextThatMakesNoUrlShowsTheDefaultAndCachesNothing)
{
    tov::testing::TestHome home;
    auto fallback = gfx::Image::filled(gfx::Size{10, 10}, gfx::Rgba8{0, 0, 0, 255}, 1);
    auto view = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {100, 50}});
    for (std::string_view text : {"", "not a url", "http://bad host/a.png"}) {
        Tool::setImageWithCache(text, view, fallback);
        // The view must hold the very same default image, not a redrawn one.
        EXPECT_EQ(view->image(), fallback) << text;
        EXPECT_FALSE(ui::UIViewLoad::currentHandle(view)) << text;
    }
    // Work already queued gets its turn first, so that a file written late would still be found by
    // the check below.
    dispatch::drain();
    // The folder may be missing or empty. Existence is tested first because is_empty throws for a
    // missing folder.
    EXPECT_FALSE(std::filesystem::exists(fd::cachesDirectory() / "TOV") &&
                 !std::filesystem::is_empty(fd::cachesDirectory() / "TOV"));
}

namespace imagecacher_test {

// Keeps the index of every report in order, so a test sees how often the delegate was told as well
// as for which row.
struct Told : IconDownloaderDelegate {
    std::vector<std::optional<std::string>> indexes;
    void appImageDidLoad(const std::optional<std::string>& index) override { indexes.push_back(index); }
};

} // namespace imagecacher_test

TEST(IconDownloader, FillsTheRecordAndTellsTheIndexUnlessCancelled)
{
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    struct Case {
        const char* name;
        double width; // 0: no image
    };
    // A download that gives no picture still tells the delegate, exactly once, and leaves the
    // record's image null, counted as width 0 below.
    const Case cases[] = {{"small.jpg", 40}, {"text.png", 0}, {"none.png", 0}};
    for (const Case& c : cases) {
        auto told = std::make_shared<imagecacher_test::Told>();
        auto downloader = fd::make<IconDownloader>();
        auto record = fd::make<ImgRecord>();
        record->url = server.url(c.name);
        downloader->setImgRecord(record);
        downloader->setIndex(std::string("row-") + c.name);
        downloader->setDelegate(told);
        downloader->startDownload();
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !told->indexes.empty(); })) << c.name;
        EXPECT_EQ(told->indexes, (std::vector<std::optional<std::string>>{std::string("row-") + c.name}));
        EXPECT_EQ(record->img ? record->img->size().width : 0, c.width) << c.name;
        EXPECT_FALSE(downloader->isDownloading());
    }

    auto told = std::make_shared<imagecacher_test::Told>();
    auto downloader = fd::make<IconDownloader>();
    auto record = fd::make<ImgRecord>();
    record->url = server.url("slow.png");
    downloader->setImgRecord(record);
    downloader->setDelegate(told);
    downloader->startDownload();
    // Cancelled before the main loop has run, so no report can have been delivered yet.
    downloader->cancelDownload();
    // The condition never holds, so the loop runs for the full second and gives a late report time
    // to arrive. The false result is expected and ignored.
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(told->indexes.empty());
    EXPECT_FALSE(record->img);
}

TEST(ImageCacher, TheTransitionLastsHalfASecondOnTheProgramClock)
{
    tov::testing::TestHome home;
    auto& server = tov::testing::ImageServer::shared();
    ASSERT_TRUE(server.isRunning()) << server.errorLog();
    struct Case {
        std::string_view type;
        ui::CALayerProperty property;
    };
    // The fade animates the layer's opacity, while cube and flip both move its position.
    const Case cases[] = {{ImageCacher::kTypeFade, ui::CALayerProperty::Opacity},
                          {ImageCacher::kTypeCube, ui::CALayerProperty::Position},
                          {ImageCacher::kTypeFlip, ui::CALayerProperty::Position}};
    auto cacher = ImageCacher::defaultCacher();
    for (const Case& c : cases) {
        cacher->setType(std::string(c.type));
        auto view = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {50, 50}});
        ASSERT_TRUE(cacher->cacheImage(
            ImageCacherRequest{imagecacher_test::url("wide.png"), ui::UIViewLoad::start(view), "100", "100"}));
        // The virtual clock has to exist before the drain: the transition is added to the layer
        // during the drain, and the advances below must count from its start.
        dispatch::VirtualClock clock;
        dispatch::drain(); // the hand-over to the view, queued on the main thread
        ASSERT_TRUE(view->image()) << c.type;
        auto transition =
            std::dynamic_pointer_cast<ui::CABasicAnimation>(view->layer().animationForKey(ImageCacher::kTransitionKey));
        ASSERT_TRUE(transition) << c.type;
        EXPECT_EQ(transition->property(), c.property) << c.type;
        EXPECT_EQ(transition->timingFunction(), ui::CAMediaTimingFunction::easeInEaseOut()) << c.type;
        EXPECT_FALSE(transition->isFinished(clock.now())) << c.type;
        // Two steps of 0.25 reach the end exactly: still running at 0.25, finished at 0.5 and not
        // just after it.
        clock.advance(0.25);
        EXPECT_FALSE(transition->isFinished(clock.now())) << c.type;
        clock.advance(0.25);
        EXPECT_TRUE(transition->isFinished(clock.now())) << c.type;
    }
    cacher->setFlip();
    EXPECT_EQ(cacher->type(), ImageCacher::kTypeFlip);
}
