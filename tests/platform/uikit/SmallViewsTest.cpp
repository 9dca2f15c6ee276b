// Image views, activity indicators and page controls: frames on the clock, dots.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "uikit/Display.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImageView.h"
#include "uikit/UIPageControl.h"

namespace tov::ui {
namespace {

// The alpha is 255, so a pixel drawn from this image has exactly these components, whatever lies
// beneath it. With scale 1 the default image is 10 x 10 pixels.
Ref<gfx::Image> colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, Size size = {10, 10})
{
    return gfx::Image::filled(size, {r, g, b, 255}, 1);
}

class SmallViews : public UIKitTest {
protected:
    // Reads the composed screen at a point, not a view's own drawing. Points are doubled because
    // the tests run at two pixels a point: pixel(50, 10) reads bitmap pixel (100, 20). Drain or
    // advance the clock first, or the change just made may not be on screen yet.
    gfx::Rgba8 pixel(double x, double y)
    {
        return Display::shared().snapshot()->bitmap().pixel(static_cast<std::uint32_t>(x * 2),
                                                            static_cast<std::uint32_t>(y * 2));
    }
};

TEST_F(SmallViews, ImageViewsPlaceByContentModeAndAnimateOnTheClock)
{
    auto window = showWindow();
    auto view = fd::make<UIImageView>(colour(255, 0, 0, {20, 10}));
    EXPECT_EQ(view->frame().size, (Size{20, 10})) << "sized to its image";
    view->setFrame(Rect{{0, 0}, {100, 100}});
    // A 20 x 10 image fits a 100 x 100 frame at a factor of 5, the smaller of 5 and 10. It covers
    // y from 25 to 75, so y = 10 shows the white behind.
    view->setContentMode(UIViewContentMode::ScaleAspectFit);
    window->addSubview(view);
    drain();
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(pixel(50, 10), (gfx::Rgba8{255, 255, 255, 255})) << "fitted: 100 x 50 in the middle";
    // TopLeft draws the image unscaled in the corner: (15, 5) is inside its 20 x 10 points and
    // (50, 50) is not.
    view->setContentMode(UIViewContentMode::TopLeft);
    drain();
    EXPECT_EQ(pixel(15, 5), (gfx::Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{255, 255, 255, 255}));

    view->setContentMode(UIViewContentMode::ScaleToFill);
    view->setAnimationImages({colour(0, 255, 0), colour(0, 0, 255)});
    // The duration is for one pass over all images, so each of the two shows for 0.5 s and two
    // passes end at 2 s.
    view->setAnimationDuration(1);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    drain();
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{0, 255, 0, 255}));
    driver.advance(0.5);
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{0, 0, 255, 255})) << "the second half second shows the second image";
    driver.advance(0.5);
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{0, 255, 0, 255}));
    // 1 s has passed already, so this brings the clock to 2.1 s, just beyond the end of the second
    // pass.
    driver.advance(1.1);
    EXPECT_FALSE(view->isAnimating()) << "stopped after two passes";
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{255, 0, 0, 255})) << "back to the image";

    view->setHighlightedImage(colour(0, 0, 0));
    view->setHighlighted(true);
    drain();
    EXPECT_EQ(pixel(50, 50), (gfx::Rgba8{0, 0, 0, 255}));
    EXPECT_FALSE(view->isUserInteractionEnabled());
}

TEST_F(SmallViews, AnimatedImagesPlayWhileShown)
{
    auto window = showWindow();
    std::vector<gfx::Image::Frame> frames{std::make_shared<const gfx::Bitmap>(gfx::Bitmap::filled(4, 4, {255, 0, 0, 255})),
                                          std::make_shared<const gfx::Bitmap>(gfx::Bitmap::filled(4, 4, {0, 0, 255, 255}))};
    // The frames last 0.1 s and 0.3 s, so one round takes 0.4 s. Nothing calls startAnimating
    // here: setting the image and showing the view is enough.
    auto gif = gfx::Image::animated(frames, std::vector<double>{0.1, 0.3}, 1);
    auto view = fd::make<UIImageView>(Rect{{0, 0}, {40, 40}});
    view->setImage(gif);
    window->addSubview(view);
    drain();
    EXPECT_EQ(pixel(20, 20), (gfx::Rgba8{255, 0, 0, 255}));
    // 0.15 s lies in the second frame. The next advance reaches 0.45 s, which is 0.05 s into the
    // second round and so in the first frame again.
    driver.advance(0.15);
    EXPECT_EQ(pixel(20, 20), (gfx::Rgba8{0, 0, 255, 255}));
    driver.advance(0.3);
    EXPECT_EQ(pixel(20, 20), (gfx::Rgba8{255, 0, 0, 255})) << "round again after 0.4 s";
}

TEST_F(SmallViews, ActivityIndicatorStepsOnTheClock)
{
    auto window = showWindow();
    auto spinner = fd::make<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::WhiteLarge);
    EXPECT_EQ(spinner->frame().size, (Size{37, 37}));
    EXPECT_TRUE(spinner->isHidden()) << "hidden while stopped";
    window->addSubview(spinner);
    spinner->startAnimating();
    drain();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(spinner->currentStep(), 0);
    const auto frames = Display::shared().frameCount();
    // Three steps fit into 0.26 s and a fourth does not, so a step lasts more than 0.065 s and
    // less than 0.087 s.
    driver.advance(0.26);
    EXPECT_EQ(spinner->currentStep(), 3);
    EXPECT_GE(Display::shared().frameCount(), frames + 3) << "one frame per step";
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Hiding the spinner may itself take a frame, which is why one more than this count is allowed
    // below.
    const auto stopped = Display::shared().frameCount();
    driver.advance(1);
    EXPECT_LE(Display::shared().frameCount(), stopped + 1) << "no frames while stopped";
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(UIActivityIndicatorView(UIActivityIndicatorViewStyle::Gray).color(), Color::grey(0.5));
}

TEST_F(SmallViews, PageControlMovesOnePagePerTap)
{
    auto window = showWindow();
    auto pages = fd::make<UIPageControl>(Rect{{60, 100}, {200, 37}});
    pages->setNumberOfPages(3);
    window->addSubview(pages);
    int changes = 0;
    pages->addAction([&](UIControl&, const UIEvent*) { ++changes; }, UIControlEvents::ValueChanged);
    // The control spans x from 60 to 260. A tap at 250, right of its middle, goes forward and one
    // at 70 goes back.
    ASSERT_TRUE(driver.tapAt({250, 110}));
    EXPECT_EQ(pages->currentPage(), 1);
    ASSERT_TRUE(driver.tapAt({250, 110}));
    // The third tap finds the last page, index 2, already current. It moves nothing and sends no
    // ValueChanged, so three taps count two changes.
    ASSERT_TRUE(driver.tapAt({250, 110}));
    EXPECT_EQ(pages->currentPage(), 2) << "not past the last page";
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(driver.tapAt({70, 110}));
    EXPECT_EQ(pages->currentPage(), 1);
    EXPECT_EQ(UIPageControl::sizeForNumberOfPages(3), (Size{39, 37}));
    pages->setNumberOfPages(1);
    pages->setHidesForSinglePage(true);
    EXPECT_TRUE(pages->isHidden());
    // With no pages at all the current page still reads 0, not a negative index.
    pages->setNumberOfPages(0);
    EXPECT_EQ(pages->currentPage(), 0);
}

} // namespace
} // namespace tov::ui
