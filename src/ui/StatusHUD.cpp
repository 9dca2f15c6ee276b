// The shared status overlay: showing, layout, position above the keyboard,
// the progress ring, the mask and the fade-out.
#include "ui/StatusHUD.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Text.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "graphics/TextMeasurer.h"
#include "ui/HUDDrawing.h"
#include "ui/ProgressHUD.h"
#include "uikit/CALayer.h"
#include "uikit/NamedImages.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

#include <cmath>
#include <numbers>

namespace tov {

using ui::Color;
using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

// Shows one shared overlay with a spinner, a progress ring or an image, with optional text, and
// fades it out again. The class methods pass their work to the shared view: showProgress puts it
// into a window and lays it out, and showImage calls show() when needed and adds a timer that
// dismisses it. Views are made on first use, and the end of the fade drops the box and the
// overlay, so the next showing builds them anew. activityCount_ pairs showings with popActivity,
// and generation_ ties a timer to its showing. Showing and dismissing must happen on the main
// thread.
constexpr double kStatusFadeSeconds = 0.15;
constexpr double kRingRadius = 14;
constexpr int kRingSamples = 72;

// The circle's centre is (radius, radius), so its box starts at the origin: with radius 14, -90
// degrees gives (14, 0), the top, and 0 degrees gives (28, 14), the right side.
Point pointOnCircle(double radius, double degrees)
{
    const double a = degrees * std::numbers::pi / 180;
    return {radius + radius * std::cos(a), radius + radius * std::sin(a)};
}

gfx::Path circlePath(double radius)
{
    gfx::Path path;
    const Point start = pointOnCircle(radius, -90);
    path.moveTo(start);
    // 72 samples are 5 degrees apart, starting at the top: i = 1 is -85 degrees and i = 18 is 0,
    // so a growing stroke end runs clockwise. The last line goes back to the stored start point
    // and closes the circle without a rounding gap.
    for (int i = 1; i < kRingSamples; ++i)
        path.addLineTo(pointOnCircle(radius, -90 + i * 360.0 / kRingSamples));
    path.addLineTo(start);
    return path;
}

} // namespace

StatusHUD& StatusHUD::sharedView()
{
    static const fd::Ref<StatusHUD> shared = fd::make<StatusHUD>(ui::UIScreen::mainScreen().bounds());
    return *shared;
}

StatusHUDAppearance& StatusHUD::appearance()
{
    // These values rank between the view's own settings in own_ and the built-in defaults.
    static StatusHUDAppearance shared;
    return shared;
}

StatusHUD::StatusHUD(const Rect& frame) : UIView(frame)
{
    // The view itself takes no touches; whether the screen below is blocked depends on the overlay
    // button, which showProgress switches by mask.
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::clear());
    setAlpha(0);
    using A = ui::UIViewAutoresizing;
    setAutoresizingMask(A::FlexibleWidth | A::FlexibleHeight);
}

StatusHUD::~StatusHUD()
{
    if (fadeOutTimer_)
        fadeOutTimer_->invalidate();
    // The keyboard observers call back through a bare `this`, so they must be gone before the view
    // is.
    unregisterNotifications();
}

// ---- class methods ------------------------------------------------------------------------

void StatusHUD::show()
{
    // A progress of -1 stands for no known fraction and selects the spinner.
    sharedView().showProgress(-1, std::nullopt, StatusHUDMaskType::None);
}

void StatusHUD::showWithStatus(std::string_view status)
{
    sharedView().showProgress(-1, std::string(status), StatusHUDMaskType::None);
}

void StatusHUD::showWithMaskType(StatusHUDMaskType mask)
{
    sharedView().showProgress(-1, std::nullopt, mask);
}

void StatusHUD::showWithStatusType(std::string_view status, StatusHUDMaskType mask)
{
    sharedView().showProgress(-1, std::string(status), mask);
}

void StatusHUD::showProgress(float progress)
{
    sharedView().showProgress(progress, std::nullopt, StatusHUDMaskType::None);
}

void StatusHUD::showProgressStatus(float progress, std::string_view status)
{
    sharedView().showProgress(progress, std::string(status), StatusHUDMaskType::None);
}

void StatusHUD::showProgressStatusType(float progress, std::string_view status, StatusHUDMaskType mask)
{
    sharedView().showProgress(progress, std::string(status), mask);
}

void StatusHUD::setStatus(std::string_view status)
{
    sharedView().setStatusText(std::string(status));
}

void StatusHUD::showSuccessWithStatus(std::string_view status)
{
    showImage(sharedView().hudSuccessImage(), status);
}

void StatusHUD::showErrorWithStatus(std::string_view status)
{
    showImage(sharedView().hudErrorImage(), status);
}

void StatusHUD::showImage(fd::Ref<gfx::Image> image, std::string_view status)
{
    const std::optional<std::string> text = std::string(status);
    sharedView().showImage(std::move(image), text, displayDurationForString(text));
}

void StatusHUD::popActivity()
{
    StatusHUD& hud = sharedView();
    // After two showings the first call leaves a count of 1 and the HUD stays; the second reaches
    // 0 and dismisses. At 0 the count is not lowered further, but the dismissal still runs.
    if (hud.activityCount_ > 0)
        --hud.activityCount_;
    if (hud.activityCount_ == 0)
        hud.dismissNow();
}

void StatusHUD::dismiss()
{
    sharedView().dismissNow();
}

bool StatusHUD::isVisible()
{
    // Compares with full opacity exactly, so a HUD that dismissNow has set to 0 counts as not
    // visible and a new image shows it again.
    return sharedView().alpha() == 1;
}

// ---- appearance --------------------------------------------------------------------------

Color StatusHUD::hudBackgroundColor() const
{
    // The view's own value wins, then the shared appearance, then the built-in colour; the other
    // getters here follow the same order.
    return own_.hudBackgroundColor.value_or(appearance().hudBackgroundColor.value_or(Color::grey(0, 0.8)));
}

Color StatusHUD::hudForegroundColor() const
{
    return own_.hudForegroundColor.value_or(appearance().hudForegroundColor.value_or(Color::white()));
}

Color StatusHUD::hudStatusShadowColor() const
{
    return own_.hudStatusShadowColor.value_or(appearance().hudStatusShadowColor.value_or(Color::black()));
}

gfx::Font StatusHUD::hudFont() const
{
    return own_.hudFont.value_or(appearance().hudFont.value_or(gfx::Font::boldSystemFont(16)));
}

fd::Ref<gfx::Image> StatusHUD::hudSuccessImage() const
{
    if (own_.hudSuccessImage)
        return own_.hudSuccessImage;
    if (appearance().hudSuccessImage)
        return appearance().hudSuccessImage;
    return ui::NamedImages::named("success.png");
}

fd::Ref<gfx::Image> StatusHUD::hudErrorImage() const
{
    if (own_.hudErrorImage)
        return own_.hudErrorImage;
    if (appearance().hudErrorImage)
        return appearance().hudErrorImage;
    return ui::NamedImages::named("error.png");
}

// ---- parts, made on first use ------------------------------------------------------------------

ui::UIButton& StatusHUD::overlayView()
{
    if (!overlay_) {
        overlay_ = fd::make<ui::UIButton>(ui::UIScreen::mainScreen().bounds());
        using A = ui::UIViewAutoresizing;
        overlay_->setAutoresizingMask(A::FlexibleWidth | A::FlexibleHeight);
        overlay_->setBackgroundColor(Color::clear());
        // The view owns the button and the button owns this action, so a strong reference here
        // would keep both alive for good.
        fd::Weak<ui::UIView> weak = ref();
        overlay_->addAction(
            [weak](ui::UIControl&, const ui::UIEvent*) {
                if (auto self = std::static_pointer_cast<StatusHUD>(weak.lock()))
                    self->overlayViewDidReceiveTouchEvent();
            },
            ui::UIControlEvents::TouchDown);
    }
    return *overlay_;
}

ui::UIView& StatusHUD::hudView()
{
    // Calling this makes the box and adds it to the view. Code that must not bring a box into
    // being, such as dismissNow and cancelRingLayerAnimation, tests hud_ instead.
    if (!hud_) {
        hud_ = fd::make<ui::UIView>();
        hud_->layer().setCornerRadius(10);
        hud_->setClipsToBounds(true);
        hud_->setBackgroundColor(hudBackgroundColor());
        using A = ui::UIViewAutoresizing;
        hud_->setAutoresizingMask(A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin |
                                  A::FlexibleBottomMargin);
        addSubview(hud_);
    }
    return *hud_;
}

ui::UILabel& StatusHUD::stringLabel()
{
    if (!label_) {
        label_ = fd::make<ui::UILabel>(Rect{});
        label_->setBackgroundColor(Color::clear());
        label_->setAdjustsFontSizeToFitWidth(true);
        label_->setTextAlignment(gfx::TextAlignment::Center);
        label_->setTextColor(hudForegroundColor());
        label_->setFont(hudFont());
        label_->setShadowColor(hudStatusShadowColor());
        label_->setShadowOffset({0, -1});
        // Zero lifts the line limit, so long text wraps within the frame set by updatePosition.
        label_->setNumberOfLines(0);
    }
    return *label_;
}

ui::UIImageView& StatusHUD::imageView()
{
    if (!image_)
        image_ = fd::make<ui::UIImageView>(Rect{{0, 0}, {28, 28}});
    return *image_;
}

ui::UIActivityIndicatorView& StatusHUD::spinnerView()
{
    if (!spinner_) {
        spinner_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
        // Stopping the spinner also hides it, so a showing with a ring or an image needs no
        // separate hiding step.
        spinner_->setHidesWhenStopped(true);
        spinner_->setBounds({{0, 0}, {37, 37}});
        spinner_->setColor(hudForegroundColor());
    }
    return *spinner_;
}

// The label, image and spinner outlive the box, which is dropped after a fade, so they are moved
// into the current box here. The superview test leaves parts already in place alone.
void StatusHUD::adoptSubviews()
{
    ui::UIView& box = hudView();
    for (ui::UIView* part : {static_cast<ui::UIView*>(&stringLabel()), static_cast<ui::UIView*>(&imageView()),
                             static_cast<ui::UIView*>(&spinnerView())})
        if (part->superview() != &box)
            box.addSubview(part->ref());
}

// Invalidating the old timer first keeps at most one dismissal pending; passing null just cancels
// it.
void StatusHUD::setFadeOutTimer(fd::Ref<dispatch::Timer> timer)
{
    if (fadeOutTimer_)
        fadeOutTimer_->invalidate();
    fadeOutTimer_ = std::move(timer);
}

// ---- showing ---------------------------------------------------------------------------------

void StatusHUD::showProgress(float progress, std::optional<std::string> status, StatusHUDMaskType mask)
{
    TOV_ASSERT_MAIN();
    // A new number makes a timer from an earlier showing do nothing if it still fires.
    ++generation_;
    if (!overlayView().superview()) {
        const std::vector<ui::UIWindow*> windows = ui::UIApplication::sharedApplication().windows();
        // Walks from the last window back to the first one at the normal level, so windows at
        // other levels are passed over.
        for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
            if ((*w)->windowLevel() == ui::kUIWindowLevelNormal) {
                (*w)->addSubview(overlay_);
                break;
            }
        }
    }
    // Without a normal-level window there is nowhere to show, and the call ends before the count,
    // mask or progress change.
    if (!overlay_->superview())
        return;
    if (!superview())
        overlay_->addSubview(ref());

    // A dismissal left over from an earlier image would cut this showing short.
    setFadeOutTimer(nullptr);
    // Hidden before updatePosition, which takes a hidden image view as a sign to keep room above
    // the text for the spinner or ring.
    imageView().setHidden(true);
    mask_ = mask;
    // Must be set before updatePosition: that call makes ring_ when the value is not -1, and the
    // progress branch below uses ring_ without a test.
    progress_ = progress;
    stringLabel().setText(status.value_or(""));
    updatePosition();

    if (progress >= 0) {
        imageView().setImage(nullptr);
        imageView().setHidden(false);
        spinnerView().stopAnimating();
        ring_->setStrokeEnd(progress);
        // A run reported as 0, 0.3 and 1 is counted once, at its 0, and so needs one popActivity.
        if (progress == 0)
            ++activityCount_;
    } else {
        ++activityCount_;
        cancelRingLayerAnimation();
        spinnerView().startAnimating();
    }

    const std::string label = status.value_or("");
    // Without a mask, touches pass through to the app and the box carries the accessibility label;
    // with a mask the overlay catches them and the whole view carries it.
    if (mask == StatusHUDMaskType::None) {
        overlay_->setUserInteractionEnabled(false);
        hudView().setAccessibilityLabel(label);
        setAccessibilityLabel("");
    } else {
        overlay_->setUserInteractionEnabled(true);
        setAccessibilityLabel(label);
        hudView().setAccessibilityLabel("");
    }
    overlay_->setHidden(false);
    positionHUD(nullptr);

    if (alpha() != 1) {
        registerNotifications();
        // positionHUD has just replaced the transform, so the 1.3 starts from a plain one and the
        // 1 / 1.3 in the animation brings the box back to its true size.
        hudView().setTransform(hudView().transform().scaled(1.3, 1.3));
        UIView::animateWithDuration(
            kStatusFadeSeconds, 0,
            ui::UIViewAnimationOptions::AllowUserInteraction | ui::UIViewAnimationOptions::BeginFromCurrentState,
            [this] {
                hudView().setTransform(hudView().transform().scaled(1 / 1.3, 1 / 1.3));
                setAlpha(1);
            });
    }
    // The mask is painted in drawRect, so a changed mask needs a redraw even when the HUD was
    // already up.
    setNeedsDisplay();
}

void StatusHUD::showImage(fd::Ref<gfx::Image> image, std::optional<std::string> status, double duration)
{
    TOV_ASSERT_MAIN();
    // Set to -1 before updatePosition runs, or that would build the ring again behind the image.
    progress_ = -1;
    cancelRingLayerAnimation();
    // show() also sets the mask to None; a HUD already in view keeps the mask it has.
    if (!isVisible())
        show();
    if (!overlay_ || !overlay_->superview())
        return;
    imageView().setImage(std::move(image));
    imageView().setHidden(false);
    stringLabel().setText(status.value_or(""));
    updatePosition();
    spinnerView().stopAnimating();
    const std::string label = status.value_or("");
    if (mask_ == StatusHUDMaskType::None)
        hudView().setAccessibilityLabel(label);
    else
        setAccessibilityLabel(label);
    fd::Weak<ui::UIView> weak = ref();
    // Read after show(), which raises the number; an earlier reading would make the timer miss its
    // own showing.
    const unsigned showing = generation_;
    auto timer = dispatch::Timer::make(duration, dispatch::Repeats::No, [weak, showing](dispatch::Timer&) {
        auto self = std::static_pointer_cast<StatusHUD>(weak.lock());
        // Only the showing it was made for, while its overlay is still there.
        if (self && self->overlay_ && self->generation_ == showing)
            self->dismissNow();
    });
    // The common modes let the timer fire while the user is scrolling too.
    dispatch::RunLoop::main()->addTimer(timer, dispatch::kCommonModes);
    // Two images shown in a row can share one generation number, so replacing the timer is what
    // stops the first from dismissing the second.
    setFadeOutTimer(std::move(timer));
}

// Changes the text and layout of what is there; it shows nothing, and leaves the count and any
// pending dismissal alone.
void StatusHUD::setStatusText(std::optional<std::string> status)
{
    stringLabel().setText(status.value_or(""));
    updatePosition();
}

// ---- dismissing -------------------------------------------------------------------------------

void StatusHUD::dismissNow()
{
    TOV_ASSERT_MAIN();
    // Reads label_ directly, so that dismissing does not make a label just to find it empty.
    const std::string text = label_ ? label_->text() : std::string();
    const fd::Value info = text.empty() ? fd::Value() : fd::Value::dictionary({{kStatusHUDStatusUserInfoKey, text}});
    fd::NotificationCenter::defaultCenter().post(kStatusHUDWillDisappearNotification, fd::Value(), info);
    // A dismissal ends the activities together, however many showings were counted.
    activityCount_ = 0;
    setFadeOutTimer(nullptr);
    fd::Weak<ui::UIView> weak = ref();
    UIView::animateWithDuration(
        kStatusFadeSeconds, 0,
        ui::UIViewAnimationOptions::LayoutSubviews | ui::UIViewAnimationOptions::AllowUserInteraction,
        [this] {
            if (hud_)
                hud_->setTransform(hud_->transform().scaled(0.8, 0.8));
            setAlpha(0);
        },
        [weak, info](bool) {
            auto self = std::static_pointer_cast<StatusHUD>(weak.lock());
            // A showing that began during the fade has raised the alpha again, and tearing down
            // now would remove it.
            if (!self || self->alpha() != 0)
                return;
            self->unregisterNotifications();
            // Comes before hud_ is dropped, because it clears the box's animations through hud_.
            // The ring layers must go as well: showRing adds them to a box only when it makes
            // them, so old ones would be absent from the next box.
            self->cancelRingLayerAnimation();
            self->setFadeOutTimer(nullptr);
            if (self->hud_)
                self->hud_->removeFromSuperview();
            self->hud_.reset();
            if (self->overlay_)
                self->overlay_->removeFromSuperview();
            self->overlay_.reset();
            self->removeFromSuperview();
            // Posted after the teardown, so an observer that shows the HUD again starts with no
            // old overlay in the way.
            fd::NotificationCenter::defaultCenter().post(kStatusHUDDidDisappearNotification, fd::Value(), info);
        });
}

// Clears at once, without a fade or notifications, and also drops the label, image, spinner and
// the view's own appearance. generation_ is left as it is, so numbers held by older timers are not
// used again.
void StatusHUD::reset()
{
    unregisterNotifications();
    setFadeOutTimer(nullptr);
    cancelRingLayerAnimation();
    if (overlay_)
        overlay_->removeFromSuperview();
    overlay_.reset();
    hud_.reset();
    label_.reset();
    image_.reset();
    spinner_.reset();
    removeFromSuperview();
    layer().removeAllAnimations();
    setAlpha(0);
    activityCount_ = 0;
    progress_ = -1;
    mask_ = StatusHUDMaskType::None;
    own_ = {};
}

void StatusHUD::overlayViewDidReceiveTouchEvent()
{
    fd::NotificationCenter::defaultCenter().post(kStatusHUDDidReceiveTouchEventNotification);
}

// ---- layout and position -----------------------------------------------------------------------

double StatusHUD::displayDurationForString(const std::optional<std::string>& text)
{
    const float units = text ? static_cast<float>(fd::text::utf16Length(*text)) : 0.0f;
    // A text of 20 UTF-16 units stays for 20 * 0.06 + 0.3 = 1.5 seconds, no text for 0.3, and from
    // 79 units on the cap of 5 applies.
    const double seconds = static_cast<double>(units) * 0.06 + 0.3;
    return seconds < 5.0 ? seconds : 5.0;
}

void StatusHUD::updatePosition()
{
    adoptSubviews();
    const std::string text = stringLabel().text();
    const bool imageUsed = imageView().image() != nullptr || imageView().isHidden();
    double width = 100, height = 100;
    Size textSize;
    if (!text.empty()) {
        gfx::TextBox box;
        box.width = 200;
        box.height = 300;
        textSize = gfx::TextMeasurer::current().measure(text, hudFont(), box);
        // Rounding up to an even number keeps the box's middle on a whole point: a text width of
        // 131 becomes 132, and with 12 on either side the box is 156. The smallest box with text
        // is 124 wide.
        width = std::max(100.0, std::ceil(textSize.width / 2) * 2) + 24;
        height = imageUsed ? textSize.height + 80 : textSize.height + 20;
    }
    ui::UIView& box = hudView();
    box.setBounds({{0, 0}, {width, height}});
    box.setBackgroundColor(hudBackgroundColor());
    if (text.empty()) {
        stringLabel().setFrame({});
    } else {
        // Text 20 high gives a box of exactly 100 and a label across the full width; at 40 high
        // the box is 120 and the label moves in by 12 on both sides.
        const bool indent = height > 100;
        stringLabel().setFrame({{indent ? 12.0 : 0.0, imageUsed ? 66.0 : 9.0},
                                {indent ? width - 24 : width, textSize.height}});
    }
    stringLabel().setHidden(false);
    stringLabel().setTextColor(hudForegroundColor());
    stringLabel().setFont(hudFont());
    const Point middle{width / 2, height / 2};
    const Point upper{width / 2, 36};
    imageView().setCenter(text.empty() ? middle : upper);
    // The spinner is 37 points wide, so the half point puts its edges on whole ones: in a box 100
    // wide the centre is 50.5 and the left edge 32. Above text, 40.5 puts its top at 22, level
    // with a 28-point image centred at 36.
    spinnerView().setCenter({std::ceil(width / 2) + 0.5, text.empty() ? std::ceil(height / 2) + 0.5 : 40.5});
    if (progress_ != -1) {
        // The ring is made here on first use, so a first showing with text
        // already has it above the text.
        const Point ringCentre = text.empty() ? middle : upper;
        showRing(ringCentre);
        // showRing places a ring only when making it, so an existing one is moved here when text
        // has come or gone.
        ring_->setPosition(ringCentre);
        backgroundRing_->setPosition(ringCentre);
    }
}

// Used when no notification gives the height: it looks in the first window whose class is not
// plain UIWindow for the keyboard's view, and returns 0 when none is found.
double StatusHUD::visibleKeyboardHeight()
{
    for (ui::UIWindow* w : ui::UIApplication::sharedApplication().windows()) {
        if (w->className() == "UIWindow")
            continue;
        for (const fd::Ref<ui::UIView>& sub : w->subviews())
            if (sub->isKindOfClass("UIPeripheralHostView") || sub->isKindOfClass("UIKeyboard"))
                return sub->bounds().height();
        return 0;
    }
    return 0;
}

void StatusHUD::positionHUD(const fd::Notification* notification)
{
    double keyboard = 0;
    double duration = 0;
    if (notification) {
        // The two hide notifications leave the height at 0, which moves the box back to its place
        // on the full screen.
        if (notification->name == ui::kUIKeyboardWillShowNotification ||
            notification->name == ui::kUIKeyboardDidShowNotification)
            keyboard = ui::rectFromValue(notification->userInfo[ui::kUIKeyboardFrameBeginUserInfoKey]).height();
        duration = notification->userInfo[ui::kUIKeyboardAnimationDurationUserInfoKey].doubleValue();
    } else {
        keyboard = visibleKeyboardHeight();
    }
    const Rect screen = ui::UIScreen::mainScreen().bounds();
    const double statusBar = ui::UIApplication::sharedApplication().statusBarFrame().height();
    double active = screen.height();
    if (keyboard > 0)
        active += 2 * statusBar;
    active -= keyboard;
    // On a screen 480 high with a 20-point status bar, a 216-point keyboard leaves 480 + 40 - 216
    // = 304 and a centre at 136; without a keyboard it is 216. Rounding down keeps the centre on a
    // whole point.
    const Point centre{screen.width() / 2, std::floor(active * 0.45)};
    // During a showing the box jumps to its place, as showProgress runs its own animation
    // afterwards; for a notification it moves over the keyboard's duration.
    if (!notification) {
        moveToPoint(centre, 0);
        return;
    }
    fd::Weak<ui::UIView> weak = ref();
    UIView::animateWithDuration(duration, 0, ui::UIViewAnimationOptions::AllowUserInteraction, [weak, centre] {
        if (auto self = std::static_pointer_cast<StatusHUD>(weak.lock()))
            self->moveToPoint(centre, 0);
    });
}

void StatusHUD::moveToPoint(Point point, double angle)
{
    // Replaces the whole transform, any scale included, so scaling has to come after this call.
    hudView().setTransform(ui::AffineTransform::rotation(angle));
    hudView().setCenter(point);
}

void StatusHUD::registerNotifications()
{
    // A showing that starts before a fade has ended would otherwise register the same observers
    // twice.
    unregisterNotifications();
    auto& centre = fd::NotificationCenter::defaultCenter();
    fd::Weak<fd::Object> owner = weak_from_this();
    for (const char* name : {ui::kUIKeyboardWillHideNotification, ui::kUIKeyboardDidHideNotification,
                             ui::kUIKeyboardWillShowNotification, ui::kUIKeyboardDidShowNotification})
        observers_.push_back(centre.addObserver(owner, name, fd::Value(), [this](const fd::Notification& n) {
            positionHUD(&n);
        }));
}

void StatusHUD::unregisterNotifications()
{
    for (fd::ObserverToken token : observers_)
        fd::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

// ---- the ring and the mask ------------------------------------------------------------------------

fd::Ref<ui::CAShapeLayer> StatusHUD::makeRing(Point centre, double radius, double lineWidth, const Color& colour)
{
    auto ring = fd::make<ui::CAShapeLayer>();
    // The frame is a square of side 2 * radius around the centre, matching the box that circlePath
    // draws in.
    ring->setFrame({{centre.x - radius, centre.y - radius}, {2 * radius, 2 * radius}});
    ring->setFillColor(Color::clear());
    ring->setStrokeColor(colour);
    ring->setLineWidth(lineWidth);
    // Bevel is a join; as a cap it has no form of its own, so the ends stay butt.
    ring->setLineCap(gfx::LineCap::Butt);
    ring->setLineJoin(gfx::LineJoin::Bevel);
    ring->setPath(circlePath(radius));
    return ring;
}

void StatusHUD::showRing(Point centre)
{
    // The grey ring is added first so that the white one lies over it.
    if (!backgroundRing_) {
        backgroundRing_ = makeRing(centre, kRingRadius, 6, Color::grey(0.333));
        backgroundRing_->setStrokeEnd(1);
        hudView().layer().addSublayer(backgroundRing_);
    }
    if (!ring_) {
        ring_ = makeRing(centre, kRingRadius, 6, Color::white());
        ring_->setStrokeEnd(0);
        hudView().layer().addSublayer(ring_);
    }
}

void StatusHUD::cancelRingLayerAnimation()
{
    if (hud_)
        hud_->layer().removeAllAnimations();
    if (ring_) {
        ring_->setStrokeEnd(0);
        ring_->removeFromSuperlayer();
    }
    if (backgroundRing_)
        backgroundRing_->removeFromSuperlayer();
    // Letting go of both layers makes showRing build new ones at the next progress.
    ring_.reset();
    backgroundRing_.reset();
}

void StatusHUD::drawRect(const Rect&, gfx::Context& c)
{
    const Rect b = bounds();
    switch (mask_) {
    case StatusHUDMaskType::Gradient: drawHUDDimming(c, b); break;
    case StatusHUDMaskType::Black:
        c.setFillColor(Color::grey(0, 0.5));
        c.fillRect(b);
        break;
    case StatusHUDMaskType::None:
    // Clear paints nothing, like None, but still blocks touches because showProgress enables the
    // overlay for it.
    case StatusHUDMaskType::Clear: break;
    }
}

} // namespace tov
