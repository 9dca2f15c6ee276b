// The zoomable viewer over the file cache and a real nginx: a cached
// picture at once, a downloaded one after a spinner that stops also when
// the load fails, one long-press recogniser however many pictures, zoom
// limits and the corner a double tap aims at, the single tap's action and
// the long-press sheet.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "storage/QMFileCache.h"
#include "support/MainLoopPump.h"
#include "support/NginxServer.h"
#include "ui/HUDOverlays.h"
#include "ui/QMImageScroller.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UILongPressGestureRecognizer.h"

namespace tov {
namespace {

using ui::Point;
using ui::Rect;

// nginx serving "big.jpg" (1024 x 768), "small.jpg" (100 x 80); anything else is a 404.
class ScrollerPictures {
public:
    // One server for all tests in the process, started by the first that asks. Each test asserts
    // isRunning() before loading, so a server that did not start is reported as that and not as a
    // failed picture.
    static ScrollerPictures& shared()
    {
        static ScrollerPictures server;
        return server;
    }
    // The port is asked of the server because it is filled into the configuration's placeholder
    // and not known beforehand.
    std::string url(std::string_view name) const
    {
        return "http://127.0.0.1:" + std::to_string(nginx_.port(0)) + "/" + std::string(name);
    }
    bool isRunning() const { return nginx_.isRunning(); }

private:
    ScrollerPictures()
        : nginx_("server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; }", 1, [](const std::filesystem::path& dir) {
              // The folder must exist before the pictures are written, since it is the root that
              // the configuration names.
              std::filesystem::create_directories(dir / "www");
              for (auto [name, size] :
                   {std::pair{"big.jpg", gfx::Size{1024, 768}}, {"small.jpg", gfx::Size{100, 80}}}) {
                  auto jpeg = gfx::Image::filled(size, {30, 120, 200, 255})->jpegData(0.8).value();
                  (void)fd::writeFileAtomically(dir / "www" / name, std::span<const std::uint8_t>(jpeg));
              }
          })
    {}
    testing::NginxServer nginx_;
};

class ImageScrollers : public ui::UIKitTest {
protected:
    // The overlays are installed so that the message after a save is drawn and can be found by its
    // text. The picture library is moved into the test's home, which lets the saving test count
    // the files there from zero.
    ImageScrollers()
    {
        HUDOverlays::install();
        window = showWindow();
        ui::UIImagePickerController::setLibraryFolder(home.path() / "Album");
    }
    // The folder is a static setting. Left in place, it would point later tests at the home of one
    // that is over.
    ~ImageScrollers() override { ui::UIImagePickerController::setLibraryFolder(std::nullopt); }

    fd::Ref<QMImageScroller> makeScroller()
    {
        // The size of 320 x 568 is what the expected frames, corner regions and tap points in
        // these tests are worked out from.
        auto scroller = QMImageScroller::initWithFrame({{0, 0}, {320, 568}});
        window->addSubview(scroller);
        drain();
        return scroller;
    }
    static std::size_t longPresses(const ui::UIView& view)
    {
        // Counts the recognisers attached to this view itself, not those of its subviews. A viewer
        // that added one for each picture would show up here as 2 or more.
        std::size_t n = 0;
        for (const auto& r : view.gestureRecognizers())
            n += r->isKindOfClass("UILongPressGestureRecognizer") ? 1 : 0;
        return n;
    }

    fd::Ref<ui::UIWindow> window;
    // Tests compare the image by identity with this one to see whether the real picture has
    // arrived.
    fd::Ref<gfx::Image> thumbnail = gfx::Image::filled({64, 48}, {200, 200, 0, 255});
};

TEST_F(ImageScrollers, ACachedPictureShowsAtOnce)
{
    auto scroller = makeScroller();
    const std::string url = "http://pictures.test/cached.jpg";
    auto jpeg = gfx::Image::filled({640, 480}, {1, 2, 3, 255})->jpegData(0.8).value();
    // Stored under the address the viewer will ask for, so nothing has to be fetched from that
    // host. The checks follow without running the main loop, which proves that the picture is set
    // within the call.
    ASSERT_TRUE(QMFileCache::shareCache()->storeFileToDisk(fd::Value::data(jpeg), url));
    scroller->setImageWithURL(url, thumbnail);
    EXPECT_EQ(scroller->loadingIndicator(), nullptr) << "no spinner";
    ASSERT_NE(scroller->imageView().image(), nullptr);
    EXPECT_EQ(scroller->imageView().image()->size(), (ui::Size{640, 480}));
    // The width decides: 320 / 640 = 0.5 gives 320 x 240, and (568 - 240) / 2 = 164 is the space
    // above.
    EXPECT_EQ(scroller->imageView().frame(), (Rect{{0, 164}, {320, 240}})) << "fitted and centred";
    EXPECT_TRUE(scroller->imageView().isUserInteractionEnabled());
    EXPECT_EQ(longPresses(*scroller), 1u);
    EXPECT_EQ(scroller->minimumZoomScale(), 0.1);
    EXPECT_EQ(scroller->maximumZoomScale(), 10.0);
}

TEST_F(ImageScrollers, ADownloadedPictureReplacesTheSmallOne)
{
    ASSERT_TRUE(ScrollerPictures::shared().isRunning());
    auto scroller = makeScroller();
    auto smallView = fd::make<ui::UIImageView>(thumbnail);
    const std::string url = ScrollerPictures::shared().url("big.jpg");
    // Takes the small image from an image view, where the other tests pass the image itself. Until
    // the download ends, the viewer shows a spinner centred at (320 - 20) / 2 = 150 and (568 - 20)
    // / 2 = 274, and offers neither touches nor a long press, since there is no full picture to
    // save yet.
    scroller->setImageWithURL(url, smallView);
    EXPECT_EQ(scroller->imageView().image(), thumbnail) << "the small image meanwhile";
    ASSERT_NE(scroller->loadingIndicator(), nullptr);
    EXPECT_TRUE(scroller->loadingIndicator()->isAnimating());
    EXPECT_EQ(scroller->loadingIndicator()->frame(), (Rect{{150, 274}, {20, 20}}));
    EXPECT_FALSE(scroller->imageView().isUserInteractionEnabled());
    EXPECT_EQ(longPresses(*scroller), 0u);

    // The download is real, so the main loop runs until the image is another one. The driver's
    // clock is moved afterwards to let the picture settle into its final frame: 1024 x 768 scaled
    // by 0.3125 is again 320 x 240.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return scroller->imageView().image() != thumbnail; }));
    EXPECT_EQ(scroller->loadingIndicator(), nullptr) << "the spinner went";
    EXPECT_EQ(scroller->imageView().image()->size(), (ui::Size{1024, 768}));
    driver.advance(0.4);
    EXPECT_EQ(scroller->imageView().frame(), (Rect{{0, 164}, {320, 240}}));
    EXPECT_TRUE(scroller->imageView().isUserInteractionEnabled());
    EXPECT_EQ(longPresses(*scroller), 1u);
    EXPECT_TRUE(QMFileCache::shareCache()->fileCached(url)) << "kept on disk";

    // Shown again (now from the cache): still one long-press recogniser.
    scroller->setImageWithURL(url, thumbnail);
    scroller->setImage(thumbnail);
    EXPECT_EQ(longPresses(*scroller), 1u);
}

TEST_F(ImageScrollers, TheSpinnerStopsWhenTheLoadFails)
{
    ASSERT_TRUE(ScrollerPictures::shared().isRunning());
    auto scroller = makeScroller();
    fd::Ref<ui::UIActivityIndicatorView> spinner;
    scroller->setImageWithURL(ScrollerPictures::shared().url("missing.jpg"), thumbnail);
    spinner = fd::Ref<ui::UIActivityIndicatorView>(scroller->loadingIndicator(), [](auto*) {});
    ASSERT_NE(scroller->loadingIndicator(), nullptr);
    // A 404 must end the wait as well. The small image then stays, and the answer is not put in
    // the cache, where a later showing would take it for the picture.
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return scroller->loadingIndicator() == nullptr; }));
    EXPECT_EQ(scroller->imageView().image(), thumbnail) << "the small image stays";
    EXPECT_FALSE(QMFileCache::shareCache()->fileCached(ScrollerPictures::shared().url("missing.jpg")));
}

TEST_F(ImageScrollers, CornerRegions)
{
    auto scroller = makeScroller();
    // A corner is a sixth of each side: 320 / 6 = 53.33 and 568 / 6 = 94.67. So (53.2, 94.6) is
    // just inside the top left and (53.4, 94.7) just outside. On the far side the limits are
    // 266.67 and 473.33, which (266.8, 473.4) passes. Both coordinates must lie in the corner:
    // (10, 284) is at the left edge but halfway down, and counts as the middle.
    const struct {
        Point point;
        int region;
    } cases[] = {
        {{10, 10}, QMImageScroller::TopLeft},    {{10, 560}, QMImageScroller::BottomLeft},
        {{310, 10}, QMImageScroller::TopRight},  {{310, 560}, QMImageScroller::BottomRight},
        {{160, 284}, QMImageScroller::Middle},   {{10, 284}, QMImageScroller::Middle},
        {{160, 10}, QMImageScroller::Middle},    {{53.2, 94.6}, QMImageScroller::TopLeft},
        {{53.4, 94.7}, QMImageScroller::Middle}, {{266.8, 473.4}, QMImageScroller::BottomRight},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scroller->getLocationRegion(c.point), c.region) << c.point.x << ", " << c.point.y;
}

TEST_F(ImageScrollers, DoubleTapsZoomTowardsTheCorner)
{
    const struct {
        Point tap;
        bool scrolls;
    } cases[] = {{{300, 550}, true}, {{160, 284}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tap.x);
        auto scroller = makeScroller();
        // Twice the viewer's size on both sides, so it fills the viewer exactly at scale 1. Zoomed
        // to 2.5, the content is 800 x 1420, and the furthest offset is 800 - 320 = 480 by 1420 -
        // 568 = 852.
        scroller->setImage(gfx::Image::filled({640, 1136}, {9, 9, 9, 255}));
        // Two taps with no time between them make the double tap; the advance afterwards lets the
        // zoom finish before the scale and offset are read.
        ASSERT_TRUE(driver.tapAt(c.tap));
        ASSERT_TRUE(driver.tapAt(c.tap));
        driver.advance(1.0);
        EXPECT_TRUE(scroller->max());
        EXPECT_NEAR(scroller->zoomScale(), 2.5, 1e-9);
        // The region is kept from the tap until the zoom has used it. If it stayed set, a later
        // zoom from the middle would still jump to this corner.
        EXPECT_EQ(scroller->region(), 0) << "used and cleared";
        const ui::Size content = scroller->contentSize();
        EXPECT_EQ(content, (ui::Size{800, 1420}));
        if (c.scrolls)
            EXPECT_EQ(scroller->contentOffset(), (Point{480, 852})) << "the bottom-right corner";
        else
            EXPECT_NE(scroller->contentOffset(), (Point{480, 852}));

        ASSERT_TRUE(driver.tapAt(c.tap));
        ASSERT_TRUE(driver.tapAt(c.tap));
        driver.advance(1.0);
        EXPECT_FALSE(scroller->max());
        EXPECT_NEAR(scroller->zoomScale(), 1.0, 1e-9);
        // The next case lays its viewer over the same area, so the old one is removed and cannot
        // take part in its taps.
        scroller->removeFromSuperview();
    }
}

TEST_F(ImageScrollers, ASmallPictureStaysCentred)
{
    auto scroller = makeScroller();
    scroller->setImage(gfx::Image::filled({100, 80}, {9, 9, 9, 255}));
    EXPECT_EQ(scroller->imageView().frame(), (Rect{{110, 244}, {100, 80}})) << "its own size, centred";
    // Even at 3.0 the picture is 300 x 240 and smaller than the viewer, so its centre must not
    // move from (160, 284) at any of these scales.
    for (double scale : {0.5, 2.0, 3.0}) {
        scroller->setZoomScale(scale);
        EXPECT_EQ(scroller->imageView().center(), (Point{160, 284})) << "scale " << scale;
    }
    scroller->setZoomScale(20);
    EXPECT_NEAR(scroller->zoomScale(), 10.0, 1e-9) << "at most 10";
    scroller->setZoomScale(0.01);
    EXPECT_NEAR(scroller->zoomScale(), 0.1, 1e-9) << "at least 0.1";
}

// Stands for the screen that shows the viewer. It derives from fd::Object because the tap action
// receives its target as one.
class Owner : public fd::Object {
public:
    std::vector<ui::UIImageView*> taps;
};

TEST_F(ImageScrollers, ASingleTapGoesToTheOwner)
{
    auto scroller = makeScroller();
    scroller->setImage(gfx::Image::filled({640, 480}, {9, 9, 9, 255}));
    auto owner = fd::make<Owner>();
    scroller->setTarget(owner);
    // The action gets the owner as an argument and captures nothing, so it cannot keep the owner
    // alive. The cast holds because the target set above is an Owner.
    scroller->setTapOnceAction(
        [](fd::Object& target, ui::UIImageView& view) { static_cast<Owner&>(target).taps.push_back(&view); });
    ASSERT_TRUE(driver.tapAt({160, 284}));
    // The action is read after half a second and not straight after the touch, leaving time in
    // which a second tap would have made it a double one.
    driver.advance(0.5);
    EXPECT_EQ(owner->taps, (std::vector<ui::UIImageView*>{&scroller->imageView()}));
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    EXPECT_TRUE(weak.expired()) << "the viewer does not keep its owner";
    // With its target gone, the tap must pass without calling the action on a dead owner; coming
    // through without a crash is the check.
    ASSERT_TRUE(driver.tapAt({160, 284}));
    driver.advance(0.5);
}

TEST_F(ImageScrollers, TheLongPressSheetSaves)
{
    auto scroller = makeScroller();
    scroller->setImage(gfx::Image::filled({640, 480}, {9, 9, 9, 255}));
    // Without a controller the sheet offers saving and cancelling. Once one is set, the sharing
    // button appears between them.
    ASSERT_TRUE(driver.longPress(ui::testing::Finder::className("QMImageScroller")));
    auto sheets = driver.alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].buttons, (std::vector<std::string>{"保存到手机", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    driver.advance(0.5);

    auto controller = fd::make<ui::UIViewController>();
    scroller->setController(controller);
    ASSERT_TRUE(driver.longPress(ui::testing::Finder::className("QMImageScroller")));
    // The list is fetched again because the earlier one describes the sheet that was cancelled.
    sheets = driver.alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].buttons, (std::vector<std::string>{"保存到手机", "分享到", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("保存到手机"));
    // Saving ends some time after the button is pressed, so the test waits first for the file in
    // the library and then for the message, each for up to 5 s.
    ASSERT_TRUE(tov::testing::runMainLoopUntil(
        [&] { return ui::UIImagePickerController::libraryPictures().size() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(tov::testing::runMainLoopUntil(
        [&] { return driver.find(ui::testing::Finder::text("图片保存成功")) != nullptr; }, std::chrono::seconds(5)))
        << driver.tree();
    // The message must still be there 1.5 s after it was found, longer than an icon toast would
    // last.
    driver.advance(1.5);
    EXPECT_TRUE(driver.find(ui::testing::Finder::text("图片保存成功"))) << "read for its whole time";
}

} // namespace
} // namespace tov
