// The lift into full screen and the way back, as layer animation groups.
#include "ui/FullscreenImageViewController.h"

#include "foundation/RuntimeDefinition.h"
#include "uikit/CAAnimation.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIWindow.h"

#include <cmath>
#include <numbers>

namespace tov {

// Flies a copy of a screen's picture between its place there and a zoomable container, driven by
// the appear and disappear calls. The copy is put in the key window over the original, animated to
// the container, then moved into it; leaving runs the same path backwards. placeInWindow sets the
// start of a flight and animateImageTo its end, so they must run in that order, with from_ and to_
// set before the second. Without a lifted image view no picture flies.
TOV_DEFINE_OBJECT(FullscreenImageViewController);

using ui::CALayerProperty;
using ui::Rect;
using ui::UIViewAutoresizing;

namespace {

bool isLandscape(InterfaceOrientation orientation)
{
    return orientation == InterfaceOrientation::LandscapeLeft || orientation == InterfaceOrientation::LandscapeRight;
}

// The rectangle's centre on whole points, as the layer's position.
ui::Point flooredCentre(const Rect& r)
{
    // Half the size is floored, not the origin: x 10 and width 75 give 10 + 37 = 47, not 47.5.
    return {r.minX() + std::floor(r.width() / 2), r.minY() + std::floor(r.height() / 2)};
}

ui::UIWindow* keyWindow()
{
    return ui::UIApplication::sharedApplication().keyWindow();
}

} // namespace

FullscreenImageViewController::FullscreenImageViewController()
{
    setModalTransitionStyle(ui::UIModalTransitionStyle::CrossDissolve);
}

FullscreenImageViewController::~FullscreenImageViewController() = default;

// Counts in turning order, unlike the enumeration's own numbers, so that the difference of two
// results is the number of quarter turns between them.
int FullscreenImageViewController::quarterTurns(InterfaceOrientation orientation)
{
    switch (orientation) {
    case InterfaceOrientation::Portrait: return 0;
    case InterfaceOrientation::LandscapeLeft: return 1;
    case InterfaceOrientation::PortraitUpsideDown: return 2;
    case InterfaceOrientation::LandscapeRight: return 3;
    }
    return 0;
}

// Equals minus quarterTurns times pi / 2, up to a full turn: landscape right counts 3, and -3 * pi
// / 2 points the same way as pi / 2. The two must change together.
ui::AffineTransform FullscreenImageViewController::rotationForOrientation(InterfaceOrientation orientation)
{
    constexpr double pi = std::numbers::pi;
    switch (orientation) {
    case InterfaceOrientation::Portrait: return ui::AffineTransform::identity();
    case InterfaceOrientation::LandscapeLeft: return ui::AffineTransform::rotation(-pi / 2);
    case InterfaceOrientation::LandscapeRight: return ui::AffineTransform::rotation(pi / 2);
    case InterfaceOrientation::PortraitUpsideDown: return ui::AffineTransform::rotation(pi);
    }
    return ui::AffineTransform::identity();
}

void FullscreenImageViewController::loadView()
{
    auto root = fd::make<ui::UIView>(ui::UIScreen::mainScreen().bounds());
    root->setBackgroundColor(ui::Color::black());
    root->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
    setView(root);

    auto self = std::static_pointer_cast<FullscreenImageViewController>(shared_from_this());
    scrollView_ = fd::make<ui::UIScrollView>(root->bounds());
    scrollView_->setDelegate(fd::weakAs<ui::UIScrollViewDelegate>(this));
    scrollView_->setMaximumZoomScale(2.0);
    scrollView_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
    root->addSubview(scrollView_);
    containerView_ = fd::make<ui::UIView>(scrollView_->bounds());
    scrollView_->addSubview(containerView_);

    // Not added to the container yet: the picture goes to the window first and enters the
    // container in expandEnded.
    imageView_ = fd::make<ui::UIImageView>(containerView_->bounds());
    imageView_->setUserInteractionEnabled(true);
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    // The controller owns the image view that holds the recognizer, so a strong target would keep
    // them both alive.
    const fd::Weak<fd::Object> weak = self;
    tap->addTarget(weak, [this](ui::UIGestureRecognizer&) { onDismiss(); });
    imageView_->addGestureRecognizer(tap);
}

void FullscreenImageViewController::onDismiss()
{
    dismissViewControllerAnimated(true);
}

void FullscreenImageViewController::placeInWindow(const Rect& rect, InterfaceOrientation orientation)
{
    ui::CALayer& layer = imageView_->layer();
    layer.setPosition(flooredCentre(rect));
    // Bounds are measured before the turn, so landscape swaps the sides: a 320 x 480 rectangle
    // takes bounds of 480 x 320, which cover it again after a quarter turn.
    layer.setBounds({{0, 0}, isLandscape(orientation) ? ui::Size{rect.height(), rect.width()} : rect.size});
    layer.setAffineTransform(rotationForOrientation(orientation));
    if (ui::UIWindow* window = keyWindow())
        window->addSubview(imageView_);
}

void FullscreenImageViewController::viewWillAppear(bool)
{
    ui::UIApplication::sharedApplication().setStatusBarHidden(true);
    // Asking for the view runs loadView if needed; imageView_ is null until then.
    view();
    if (!liftedImageView_)
        return;
    imageView_->setImage(liftedImageView_->image());
    imageView_->setContentMode(liftedImageView_->contentMode());
    const InterfaceOrientation presenting = interfaceOrientation();
    placeInWindow(liftedImageView_->convertRectToView(liftedImageView_->bounds(), nullptr), presenting);
    from_ = presenting;
    to_ = interfaceOrientation();
}

// Starts from wherever the layer stands and moves it to the target in 0.3 seconds. `ended` is
// called unchecked, so it must not be empty.
void FullscreenImageViewController::animateImageTo(const Rect& target, const char* kind, std::function<void()> ended)
{
    ui::CALayer& layer = imageView_->layer();
    const Rect endBounds{{0, 0}, isLandscape(to_) ? ui::Size{target.height(), target.width()} : target.size};
    const ui::Point endPosition = flooredCentre(target);
    // Landscape left (1) to portrait (0) gives +pi / 2, which undoes the -pi / 2 from
    // rotationForOrientation and leaves the picture upright. Equal orientations give 0.
    const double turn = (quarterTurns(from_) - quarterTurns(to_)) * std::numbers::pi / 2;
    const ui::AffineTransform endTransform = layer.affineTransform().rotated(turn);

    auto animate = [&](CALayerProperty property, ui::CAValue from, ui::CAValue to) {
        auto animation = fd::make<ui::CABasicAnimation>(property);
        animation->setFromValue(std::move(from));
        animation->setToValue(std::move(to));
        return animation;
    };
    auto group = fd::make<ui::CAAnimationGroup>();
    group->setDuration(0.3);
    group->setTimingFunction(ui::CAMediaTimingFunction::easeInEaseOut());
    // The start values are read from the layer here, so this must stay above the setters below, or
    // both ends would be equal and nothing would move.
    group->setAnimations({animate(CALayerProperty::Position, layer.position(), endPosition),
                          animate(CALayerProperty::Bounds, layer.bounds(), endBounds),
                          animate(CALayerProperty::Transform, layer.affineTransform(), endTransform)});
    group->setCompletion([ended = std::move(ended)](bool) { ended(); });
    // The animation changes what is shown while it runs, not the layer's own values; without these
    // setters the picture would spring back at the end.
    layer.setPosition(endPosition);
    layer.setBounds(endBounds);
    layer.setAffineTransform(endTransform);
    layer.addAnimation(group, kind);
}

void FullscreenImageViewController::viewDidAppear(bool)
{
    if (!liftedImageView_ || !containerView_)
        return;
    liftedImageView_->setHidden(true);
    const Rect target = containerView_->convertRectToView(containerView_->bounds(), nullptr);
    // If the controller is gone when the animation ends, the lock gives null and the move into the
    // container is skipped.
    const fd::Weak<fd::Object> weak = weak_from_this();
    animateImageTo(target, "expand", [weak] {
        if (auto self = std::static_pointer_cast<FullscreenImageViewController>(weak.lock()))
            self->expandEnded();
    });
}

// Takes the picture out of the window so that it zooms and scrolls with the container. The
// transform returns to identity before the frame is set, since a frame has no reliable meaning on
// a turned layer.
void FullscreenImageViewController::expandEnded()
{
    ui::CALayer& layer = imageView_->layer();
    layer.setPosition(flooredCentre(containerView_->frame()));
    layer.setBounds({{0, 0}, containerView_->frame().size});
    layer.setAffineTransform(ui::AffineTransform::identity());
    containerView_->addSubview(imageView_);
    // Back in the container the picture is placed in the container's own coordinates.
    imageView_->setFrame(containerView_->bounds());
}

void FullscreenImageViewController::viewWillDisappear(bool)
{
    // Stands before the check so that the bar hidden in viewWillAppear returns even when no
    // picture was lifted.
    ui::UIApplication::sharedApplication().setStatusBarHidden(false);
    if (!liftedImageView_ || !containerView_)
        return;
    // Moves the picture to the window while the container still has its place on screen; left
    // inside, it would vanish with the controller's view.
    placeInWindow(containerView_->convertRectToView(containerView_->bounds(), nullptr), interfaceOrientation());
    from_ = interfaceOrientation();
    to_ = interfaceOrientation();
}

void FullscreenImageViewController::viewDidDisappear(bool)
{
    if (!liftedImageView_)
        return;
    const Rect target = liftedImageView_->convertRectToView(liftedImageView_->bounds(), nullptr);
    // The closing step holds the two views instead of the controller, which may be released while
    // the picture is still shrinking.
    fd::Ref<ui::UIImageView> lifted = liftedImageView_;
    fd::Ref<ui::UIImageView> picture = imageView_;
    animateImageTo(target, "contract", [lifted, picture] {
        lifted->setHidden(false);
        picture->removeFromSuperview();
    });
}

ui::UIView* FullscreenImageViewController::viewForZoomingInScrollView(ui::UIScrollView&)
{
    return containerView_.get();
}

} // namespace tov
