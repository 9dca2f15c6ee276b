// Lifting an image view into full screen and back: where the picture is
// at each end of the flights, the lifted view hidden meanwhile, the tap that
// dismisses, and the orientation turns.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "ui/FullscreenImageViewController.h"

#include <cmath>
#include <numbers>

namespace tov {
namespace {

using ui::Rect;

// Fixture with a window, an empty root controller and an 80x60 image view at (20, 100), the place
// the picture must fly back to. The image is 160x120, the same 4:3 shape, so aspect fit fills the
// small view without bars.
class FullscreenImages : public ui::UIKitTest {
protected:
    FullscreenImages()
    {
        window = showWindow();
        window->setRootViewController(fd::make<ui::UIViewController>());
        drain();
        lifted = fd::make<ui::UIImageView>(Rect{{20, 100}, {80, 60}});
        lifted->setImage(gfx::Image::filled({160, 120}, {30, 60, 90, 255}));
        lifted->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
        window->rootViewController()->view().addSubview(lifted);
    }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UIImageView> lifted;
};

TEST_F(FullscreenImages, LiftAndPutBack)
{
    auto controller = fd::make<FullscreenImageViewController>();
    EXPECT_EQ(controller->supportedOrientations(), 30u);
    EXPECT_EQ(controller->modalTransitionStyle(), ui::UIModalTransitionStyle::CrossDissolve);
    controller->setLiftedImageView(lifted);
    window->rootViewController()->presentViewController(controller, true);
    drain();

    // These checks come before time is advanced, so they see the flight still under way. Its
    // picture hangs in the window itself and moves into the container view once it has landed.
    ui::UIImageView* picture = controller->imageView();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->superview(), window.get()) << "the picture flies in the window";
    EXPECT_EQ(picture->image(), lifted->image());
    EXPECT_EQ(picture->contentMode(), ui::UIViewContentMode::ScaleAspectFit);
    EXPECT_TRUE(ui::UIApplication::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(controller->scrollView()->maximumZoomScale(), 2.0);

    driver.advance(1.0);
    EXPECT_TRUE(lifted->isHidden()) << "its place is empty while it is lifted";
    EXPECT_EQ(picture->superview(), controller->containerView()) << "it zooms with the scroll view";
    EXPECT_EQ(picture->frame(), controller->containerView()->bounds());
    // The frame covers the whole screen although the image is 4:3: aspect fit draws it 320x240
    // inside, from y 164 to 404, so the tap at the centre (160, 284) hits the drawn part too.
    EXPECT_EQ(picture->frame(), (Rect{{0, 0}, {320, 568}}));
    EXPECT_EQ(picture->transform(), ui::AffineTransform::identity());

    // A tap on the picture puts it back.
    ASSERT_TRUE(driver.tapAt({160, 284}));
    // The status bar must be back as soon as the dismissal begins, while the picture is still
    // flying. The lifted view is checked only after the flight.
    drain();
    EXPECT_FALSE(ui::UIApplication::sharedApplication().isStatusBarHidden());
    driver.advance(1.0);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    EXPECT_FALSE(lifted->isHidden()) << "shown again where it was";
    EXPECT_EQ(picture->superview(), nullptr) << "the flying picture is gone";
    EXPECT_EQ(picture->frame(), (Rect{{20, 100}, {80, 60}})) << "it ended on the lifted view's place";
}

// The black screen fades in over the whole window, and out again: it does
// not slide.
TEST_F(FullscreenImages, PresentedWithACrossDissolve)
{
    auto controller = fd::make<FullscreenImageViewController>();
    controller->setLiftedImageView(lifted);
    window->rootViewController()->presentViewController(controller, true);
    // Samples the screen at a point given in view coordinates. The bitmap has two pixels per
    // point, so (300, 40) reads pixel (600, 80). Equal channels between 21 and 234 mean a blend,
    // neither plain black nor plain white.
    const auto grey = [&](double x, double y) {
        const gfx::Rgba8 p =
            driver.render()->bitmap().pixel(static_cast<std::uint32_t>(x * 2), static_cast<std::uint32_t>(y * 2));
        return p.r > 20 && p.r < 235 && p.r == p.g && p.g == p.b;
    };
    driver.advance(0.17);
    EXPECT_EQ(controller->view().frame(), (Rect{{0, 0}, {320, 568}}));
    // Both sample points lie clear of the lifted view and of the fitted picture. A sliding screen
    // would have one end covered and the other bare in mid-flight; a fade gives grey at both.
    EXPECT_TRUE(grey(300, 40)) << "the top half way to black";
    EXPECT_TRUE(grey(300, 540)) << "and the bottom alike";
    driver.advance(1.0);
    EXPECT_FALSE(grey(300, 540));

    ASSERT_TRUE(driver.tapAt({160, 284}));
    driver.advance(0.17);
    EXPECT_TRUE(grey(300, 40));
    EXPECT_TRUE(grey(300, 540));
    driver.advance(1.0);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    // The fade out must not leave the view transparent, or presenting the same controller again
    // would show nothing.
    EXPECT_EQ(controller->view().alpha(), 1) << "whole for the next time";
}

TEST_F(FullscreenImages, OrientationTurns)
{
    constexpr double pi = std::numbers::pi;
    // The angle is minus a quarter circle per turn, brought within half a circle: three turns give
    // -3pi/2, which is the same as pi/2.
    const struct {
        InterfaceOrientation orientation;
        int turns;
        double angle;
    } cases[] = {
        {InterfaceOrientation::Portrait, 0, 0},
        {InterfaceOrientation::LandscapeLeft, 1, -pi / 2},
        {InterfaceOrientation::PortraitUpsideDown, 2, pi},
        {InterfaceOrientation::LandscapeRight, 3, pi / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.orientation));
        EXPECT_EQ(FullscreenImageViewController::quarterTurns(c.orientation), c.turns);
        const ui::AffineTransform t = FullscreenImageViewController::rotationForOrientation(c.orientation);
        // Comparing cosine and sine makes pi and -pi equal. The tolerance is needed because
        // cos(pi/2) is not exactly 0 in floating point.
        EXPECT_NEAR(t.a, std::cos(c.angle), 1e-9);
        EXPECT_NEAR(t.b, std::sin(c.angle), 1e-9);
    }
}

} // namespace
} // namespace tov
