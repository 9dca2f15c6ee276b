// The discreet notice: its size, its tab shape and its show-change-show cycle.
#include "widgets/notifier/DiscreetNotificationView.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "graphics/Context.h"
#include "graphics/Path.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"

#include <cmath>

namespace tov {

namespace {

// Runs a small tab-shaped notice that slides in from the top or bottom edge of its superview and
// back. Whether it is shown is not stored but read from its centre, which showOrHide() moves
// between showingCenter() and hidingCenter(). An animated change to a shown notice is kept as
// pending: the notice hides under the name "changeProprety", then animationDidStop() applies the
// change and shows it again. Layout measures the text to size the notice, and placeOnGrid() rounds
// its origin to whole points.
const gfx::Font& noticeFont()
{
    static const gfx::Font font = gfx::Font::boldSystemFont(15);
    return font;
}

} // namespace

// The notice starts hidden. The superview comes first because the centres are worked out from its
// frame; the centre is set after the mode, since setPresentationMode() returns early, without
// placing anything, when the mode is unchanged.
fd::Ref<DiscreetNotificationView> DiscreetNotificationView::initWithText(std::string text, bool showActivity,
                                                                     DiscreetNotificationPresentationMode mode,
                                                                     ui::UIView* view)
{
    auto notice = fd::make<DiscreetNotificationView>();
    notice->setView(view);
    notice->setTextLabel(std::move(text));
    notice->setShowActivity(showActivity);
    notice->setPresentationMode(mode);
    notice->setCenter(notice->hidingCenter());
    notice->setNeedsLayout();
    return notice;
}

DiscreetNotificationView::DiscreetNotificationView()
{
    setUserInteractionEnabled(false);
    setOpaque(false);
    setBackgroundColor(ui::Color::clear());
}

DiscreetNotificationView::~DiscreetNotificationView()
{
    cancelDelayedHide();
}

ui::UILabel& DiscreetNotificationView::label()
{
    if (!label_) {
        label_ = fd::make<ui::UILabel>();
        label_->setFont(noticeFont());
        label_->setTextColor(ui::Color::white());
        label_->setShadowColor(ui::Color::black());
        label_->setShadowOffset(ui::Size{0, 1});
        label_->setBackgroundColor(ui::Color::clear());
        addSubview(label_);
    }
    return *label_;
}

std::string DiscreetNotificationView::textLabel() const
{
    return label_ ? label_->text() : std::string();
}

void DiscreetNotificationView::setTextLabel(std::string text)
{
    label().setText(std::move(text));
    setNeedsLayout();
}

void DiscreetNotificationView::setShowActivity(bool show)
{
    if (show == showActivity())
        return;
    if (show) {
        activityIndicator_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::White);
        addSubview(activityIndicator_);
    } else {
        activityIndicator_->removeFromSuperview();
        activityIndicator_.reset();
    }
    setNeedsLayout();
}

void DiscreetNotificationView::setView(ui::UIView* view)
{
    if (view == superview())
        return;
    // The superview may be the last owner, so this reference keeps the notice alive between
    // leaving it and joining the next.
    auto keep = ref();
    removeFromSuperview();
    if (view)
        view->addSubview(keep);
    setNeedsLayout();
}

// Leaving the superview drops changes still waiting, so that they do not turn up in a later
// showing.
void DiscreetNotificationView::willMoveToSuperview(ui::UIView* superview)
{
    if (!superview) {
        pendingText_.reset();
        pendingActivity_.reset();
    }
}

ui::Point DiscreetNotificationView::showingCenter() const
{
    const ui::Rect area = superview() ? superview()->frame() : ui::Rect{};
    switch (mode_) {
    case DiscreetNotificationPresentationMode::Top:
        return {area.width() / 2, kEdgeDistance};
    case DiscreetNotificationPresentationMode::Bottom:
        return {area.width() / 2, area.height() - kEdgeDistance};
    }
    return {area.width() / 2, 0};
}

// Mirrors showingCenter() about the edge: in a superview 480 high, with an edge distance of say
// 10, the bottom centres are 470 shown and 490 hidden.
ui::Point DiscreetNotificationView::hidingCenter() const
{
    const ui::Rect area = superview() ? superview()->frame() : ui::Rect{};
    switch (mode_) {
    case DiscreetNotificationPresentationMode::Top:
        return {area.width() / 2, -kEdgeDistance};
    case DiscreetNotificationPresentationMode::Bottom:
        return {area.width() / 2, area.height() + kEdgeDistance};
    }
    return {area.width() / 2, 0};
}

// An exact comparison of the vertical centre. An animated slide sets its end centre at the start,
// so this tells where the notice is heading; animating_ tells whether it is still on its way.
bool DiscreetNotificationView::isShowing() const
{
    return center().y == showingCenter().y;
}

void DiscreetNotificationView::setPresentationMode(DiscreetNotificationPresentationMode mode)
{
    if (mode == mode_)
        return;
    // Read before mode_ changes, because showingCenter() depends on it and would otherwise give
    // the centre for the new edge.
    const bool showing = isShowing();
    mode_ = mode;
    setAutoresizingMask(mode == DiscreetNotificationPresentationMode::Bottom
                            ? ui::UIViewAutoresizing::FlexibleLeftMargin | ui::UIViewAutoresizing::FlexibleRightMargin |
                                  ui::UIViewAutoresizing::FlexibleTopMargin
                            : ui::UIViewAutoresizing::FlexibleLeftMargin | ui::UIViewAutoresizing::FlexibleRightMargin |
                                  ui::UIViewAutoresizing::FlexibleBottomMargin);
    setCenter(showing ? showingCenter() : hidingCenter());
    setNeedsDisplay();
    placeOnGrid();
}

void DiscreetNotificationView::layoutSubviews()
{
    const double a = showActivity() ? 1 : 0;
    const double w = activityIndicator_ ? activityIndicator_->frame().width() : 0;
    const double base = 2 * kSideMargin + kSpacing * a;
    double textWidth = 0;
    if (const std::string text = textLabel(); !text.empty()) {
        // The room the superview leaves for the text. Without a superview this is negative, so the
        // box width is held at 0.
        const double available = (superview() ? superview()->frame().width() : 0) - w * a - base;
        gfx::TextBox box;
        box.width = std::max(0.0, available);
        box.height = kHeight;
        box.numberOfLines = 1;
        box.lineBreakMode = gfx::LineBreakMode::TruncateTail;
        textWidth = gfx::TextMeasurer::current().measure(text, noticeFont(), box).width;
    }
    // Say the margin is 10, the spacing 5, the indicator 20 wide and the text 100: the width is 20
    // + 5 + 100 + 20 = 145, and the label starts at 20 + 10 + 5 = 35.
    const ui::Rect wanted{{0, 0}, {base + textWidth + w, kHeight}};
    if (bounds() != wanted) {
        setBounds(wanted);
        setNeedsDisplay();
    }
    if (activityIndicator_) {
        activityIndicator_->setFrame(ui::Rect{{kSideMargin, kIndicatorTop}, activityIndicator_->frame().size});
        label().setFrame(ui::Rect{{w + kSideMargin + kSpacing, 0}, {textWidth, kHeight}});
    } else {
        label().setFrame(ui::Rect{{kSideMargin, 0}, {textWidth, kHeight}});
    }
    placeOnGrid();
}

// A size set around a fixed centre can leave half points, which blur text: a width of 145 centred
// on 160 starts at 87.5 and is moved to 88.
void DiscreetNotificationView::placeOnGrid()
{
    const ui::Rect f = frame();
    setFrame(ui::Rect{{std::round(f.minX()), std::round(f.minY())}, f.size});
}

void DiscreetNotificationView::drawRect(const ui::Rect&, gfx::Context& context)
{
    const ui::Rect b = bounds();
    const bool top = mode_ == DiscreetNotificationPresentationMode::Top;
    // The flat side lies one point outside the bounds, so its outline falls beyond the view's
    // edge. For a height of 30, flat and rounded are -1 and 30 at the top, 31 and 0 at the bottom.
    const double flat = top ? b.minY() - 1 : b.maxY() + 1;
    const double rounded = top ? b.maxY() : b.minY();
    context.beginPath();
    context.moveTo({b.minX(), flat});
    context.addCurveTo({b.minX() + kCurveWidth, flat}, {b.minX(), rounded}, {b.minX() + kCurveWidth, rounded});
    context.addLineTo({b.maxX() - kCurveWidth, rounded});
    context.addCurveTo({b.maxX(), rounded}, {b.maxX() - kCurveWidth, flat}, {b.maxX(), flat});
    context.closePath();
    const gfx::Path path = context.currentPath();
    context.setStrokeColor(ui::Color::black());
    context.stroke(path);
    context.setFillColor(ui::Color::grey(0, 0.8));
    context.fill(path);
}

void DiscreetNotificationView::show(bool animated)
{
    show(animated, "show");
}

void DiscreetNotificationView::hide(bool animated)
{
    hide(animated, "hide");
}

// A show cancels a waiting hide, so hideAnimatedAfter() has to come after the show it is to end,
// as in showAndDismissAfter().
void DiscreetNotificationView::show(bool animated, const std::string& name)
{
    cancelDelayedHide();
    showOrHide(false, animated, name);
}

void DiscreetNotificationView::hide(bool animated, const std::string& name)
{
    showOrHide(true, animated, name);
}

// Does nothing when the notice is already in the wanted state. `name` reaches animationDidStop()
// only for an animated slide; a plain one reports no end.
void DiscreetNotificationView::showOrHide(bool hide, bool animated, const std::string& name)
{
    TOV_ASSERT_MAIN();
    if (hide != isShowing())
        return;
    // Sized before it moves: an animation must not start from an empty size.
    layoutIfNeeded();
    auto changes = [&] {
        if (hide) {
            setCenter(hidingCenter());
        } else {
            if (activityIndicator_)
                activityIndicator_->startAnimating();
            setCenter(showingCenter());
        }
        placeOnGrid();
    };
    if (animated) {
        animating_ = true;
        fd::Weak<DiscreetNotificationView> weak = std::static_pointer_cast<DiscreetNotificationView>(ref());
        ui::UIView::animateWithDuration(kAnimationDuration, 0, ui::UIViewAnimationOptions::BeginFromCurrentState,
                                        changes, [weak, name](bool) {
                                            if (auto notice = weak.lock())
                                                notice->animationDidStop(name);
                                        });
    } else {
        changes();
    }
    label().setHidden(hide);
}

void DiscreetNotificationView::hideAnimatedAfter(double seconds)
{
    cancelDelayedHide();
    fd::Weak<DiscreetNotificationView> weak = std::static_pointer_cast<DiscreetNotificationView>(ref());
    // The cancel above leaves at most one delayed hide waiting. The block drops the handle before
    // hiding, since its timer has already fired.
    delayedHide_ = dispatch::RunLoop::current()->performAfter(seconds, [weak] {
        if (auto notice = weak.lock()) {
            notice->delayedHide_.reset();
            notice->hideAnimated();
        }
    });
}

void DiscreetNotificationView::toast(std::string text, ui::UIView& view, bool showActivity, bool atBottom,
                                     double seconds)
{
    auto notice = initWithText(std::move(text), showActivity,
                               atBottom ? DiscreetNotificationPresentationMode::Bottom
                                        : DiscreetNotificationPresentationMode::Top,
                               &view);
    // Once this returns, the superview keeps the toast alive; the flag has the end of the hide
    // take it out, which lets it go.
    notice->leavesWhenHidden_ = true;
    notice->showAndDismissAfter(seconds);
}

void DiscreetNotificationView::showAndDismissAfter(double seconds)
{
    showAnimated();
    hideAnimatedAfter(seconds);
}

void DiscreetNotificationView::cancelDelayedHide()
{
    if (delayedHide_)
        delayedHide_->invalidate();
    delayedHide_.reset();
}

void DiscreetNotificationView::setTextLabel(std::string text, bool animated)
{
    // The text is moved only when animated, so it is still whole for the plain setter below. Two
    // empty options make changeAnimated() return at once.
    changeAnimated(animated ? std::optional<std::string>(std::move(text)) : std::nullopt, std::nullopt);
    if (!animated)
        setTextLabel(std::move(text));
}

void DiscreetNotificationView::setShowActivity(bool show, bool animated)
{
    if (!animated) {
        setShowActivity(show);
        return;
    }
    changeAnimated(std::nullopt, show);
}

void DiscreetNotificationView::setTextLabel(std::string text, bool show, bool animated)
{
    if (!animated) {
        setTextLabel(std::move(text));
        setShowActivity(show);
        return;
    }
    changeAnimated(std::move(text), show);
}

// A notice hidden and at rest takes the change directly. Otherwise it is stored, and a newer value
// replaces an older one of its kind: after "B" and then "C" during one slide, only "C" is shown. A
// shown notice at rest starts the cycle here; a moving one leaves the change to
// animationDidStop().
void DiscreetNotificationView::changeAnimated(std::optional<std::string> text, std::optional<bool> activity)
{
    if (!text && !activity)
        return;
    if (!isShowing() && !animating_) {
        if (text)
            setTextLabel(std::move(*text));
        if (activity)
            setShowActivity(*activity);
        return;
    }
    if (text)
        pendingText_ = std::move(text);
    if (activity)
        pendingActivity_ = activity;
    if (!animating_)
        hide(true, "changeProprety");
}

void DiscreetNotificationView::animationDidStop(const std::string& name)
{
    // A show may have begun before the end of this hide is reported, hence the isShowing() test
    // before removal.
    if (name == "hide") {
        if (activityIndicator_)
            activityIndicator_->stopAnimating();
        // A toast is done once hidden; nothing else holds it.
        if (leavesWhenHidden_ && !isShowing())
            removeFromSuperview();
    } else if (name == "changeProprety") {
        if (pendingActivity_)
            setShowActivity(*pendingActivity_);
        if (pendingText_)
            setTextLabel(*pendingText_);
        // Cleared before showing again: the end of that show tests both and would otherwise start
        // the cycle once more.
        pendingText_.reset();
        pendingActivity_.reset();
        animating_ = false;
        show(true, "show");
        // show() has set animating_ again for the new slide; falling through would clear it too
        // early.
        return;
    } else if (name == "show" && (pendingText_ || pendingActivity_)) {
        animating_ = false;
        hide(true, "changeProprety");
        return;
    }
    animating_ = false;
}

} // namespace tov
