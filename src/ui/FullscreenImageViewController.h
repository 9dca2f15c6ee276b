// Lifts an image view of a screen into full screen: the picture grows from
// its place to fill the screen (turning to the screen's orientation), can be
// zoomed there, and shrinks back onto its place when a tap dismisses it.
// The caller sets liftedImageView and presents the controller modally.
//
// The emulated device stays in portrait, so both orientations are portrait
// and the turns are none; the quarter-turn rule is kept for the others.
#pragma once

#include "uikit/UIImageView.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIViewController.h"

namespace tov {

// Interface orientations, numbered as the phone numbers them.
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

class FullscreenImageViewController : public ui::UIViewController, public ui::UIScrollViewDelegate {
public:
    // All four orientations.
    static constexpr unsigned kAllOrientations = 30;

    // Presented with a cross dissolve.
    FullscreenImageViewController();
    ~FullscreenImageViewController() override;

    const fd::Ref<ui::UIImageView>& liftedImageView() const { return liftedImageView_; }
    void setLiftedImageView(fd::Ref<ui::UIImageView> view) { liftedImageView_ = std::move(view); }
    unsigned supportedOrientations() const { return supportedOrientations_; }
    void setSupportedOrientations(unsigned mask) { supportedOrientations_ = mask; }
    ui::UIScrollView* scrollView() const { return scrollView_.get(); }
    ui::UIView* containerView() const { return containerView_.get(); }
    ui::UIImageView* imageView() const { return imageView_.get(); }
    InterfaceOrientation fromOrientation() const { return from_; }
    InterfaceOrientation toOrientation() const { return to_; }
    // This controller's and the presenting controller's orientation.
    InterfaceOrientation interfaceOrientation() const { return InterfaceOrientation::Portrait; }

    // Quarter turns of an orientation (portrait 0, landscape left 1, upside down 2, landscape right 3).
    static int quarterTurns(InterfaceOrientation orientation);
    // The rotation that shows a portrait picture in the orientation.
    static ui::AffineTransform rotationForOrientation(InterfaceOrientation orientation);

    // The tap's action.
    void onDismiss();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    ui::UIView* viewForZoomingInScrollView(ui::UIScrollView& scrollView) override;

    TOV_OBJECT(FullscreenImageViewController, ui::UIViewController)

private:
    // The picture flies to `target` (window coordinates), turning by the orientations' difference.
    void animateImageTo(const ui::Rect& target, const char* kind, std::function<void()> ended);
    void placeInWindow(const ui::Rect& rect, InterfaceOrientation orientation);
    void expandEnded();

    fd::Ref<ui::UIImageView> liftedImageView_;
    unsigned supportedOrientations_ = kAllOrientations;
    fd::Ref<ui::UIScrollView> scrollView_;
    fd::Ref<ui::UIView> containerView_;
    fd::Ref<ui::UIImageView> imageView_;
    InterfaceOrientation from_ = InterfaceOrientation::Portrait;
    InterfaceOrientation to_ = InterfaceOrientation::Portrait;
};

} // namespace tov
