// The progress overlay, its indicators and its class operations.
#include "ui/ProgressHUD.h"

#include "ui/HUDDrawing.h"

#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "graphics/TextMeasurer.h"
#include "uikit/NamedImages.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

#include <cmath>
#include <numbers>

namespace tov {

using ui::Color;
using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

constexpr double kHUDPadding = 4;
constexpr double kHUDFadeSeconds = 0.3;
constexpr double kToastSeconds = 0.7;
// A success is read as a text message is: for its two seconds.
constexpr double kSuccessToastSeconds = 2;
constexpr double kPi = std::numbers::pi;

// Indicators draw on a clear ground and again whenever a setting changes.
void prepareIndicator(ui::UIView& view)
{
    view.setBackgroundColor(Color::clear());
    view.setOpaque(false);
}

template <class T, class V> void setAndRedraw(ui::UIView& view, T& field, V&& value)
{
    field = std::forward<V>(value);
    view.setNeedsDisplay();
}

} // namespace

void drawHUDDimming(gfx::Context& c, const Rect& bounds)
{
    const gfx::GradientStop stops[] = {{0, Color::grey(0, 0)}, {1, Color::grey(0, 0.75)}};
    const Point centre = bounds.center();
    c.drawRadialGradient(stops, centre, 0, centre, std::min(bounds.width(), bounds.height()),
                         gfx::GradientExtend::AfterEnd);
}

// ---- RoundProgressView ------------------------------------------------------------------

RoundProgressView::RoundProgressView() : RoundProgressView(Rect{{0, 0}, {37, 37}}) {}

RoundProgressView::RoundProgressView(const Rect& frame) : UIView(frame)
{
    prepareIndicator(*this);
}

void RoundProgressView::setProgress(float progress)
{
    setAndRedraw(*this, progress_, progress);
}

void RoundProgressView::setProgressTintColor(const Color& colour)
{
    setAndRedraw(*this, tint_, colour);
}

void RoundProgressView::setBackgroundTintColor(const Color& colour)
{
    setAndRedraw(*this, background_, colour);
}

void RoundProgressView::setAnnular(bool annular)
{
    setAndRedraw(*this, annular_, annular);
}

void RoundProgressView::drawRect(const Rect&, gfx::Context& c)
{
    const Rect b = bounds();
    const double w = b.width(), h = b.height();
    const Point centre{w / 2, h / 2};
    const double start = -kPi / 2;
    const double end = progress_ * 2 * kPi + start;
    if (annular_) {
        c.setLineWidth(5);
        c.setLineCap(gfx::LineCap::Round);
        const double radius = (w - 5) / 2;
        c.beginPath();
        c.addArc(centre, radius, start, 2 * kPi + start, gfx::ArcDirection::Clockwise);
        c.setStrokeColor(background_);
        c.strokePath();
        c.beginPath();
        c.addArc(centre, radius, start, end, gfx::ArcDirection::Clockwise);
        c.setStrokeColor(tint_);
        c.strokePath();
        return;
    }
    const Rect circle{{2, 2}, {w - 4, h - 4}};
    c.setStrokeColor(tint_);
    c.setFillColor(background_);
    c.setLineWidth(2);
    c.fillEllipseInRect(circle);
    c.strokeEllipseInRect(circle);
    c.setFillColor(Color::white());
    c.beginPath();
    c.moveTo(centre);
    c.addArc(centre, (w - 4) / 2, start, end, gfx::ArcDirection::Clockwise);
    c.closePath();
    c.fillPath();
}

// ---- BarProgressView --------------------------------------------------------------------

BarProgressView::BarProgressView() : BarProgressView(Rect{{0, 0}, {120, 20}}) {}

BarProgressView::BarProgressView(const Rect& frame) : UIView(frame)
{
    prepareIndicator(*this);
}

void BarProgressView::setProgress(float progress)
{
    setAndRedraw(*this, progress_, progress);
}

void BarProgressView::setLineColor(const Color& colour)
{
    setAndRedraw(*this, line_, colour);
}

void BarProgressView::setProgressRemainingColor(const Color& colour)
{
    setAndRedraw(*this, remaining_, colour);
}

void BarProgressView::setProgressColor(const Color& colour)
{
    setAndRedraw(*this, done_, colour);
}

void BarProgressView::drawRect(const Rect&, gfx::Context& c)
{
    const double w = bounds().width(), h = bounds().height();
    c.setLineWidth(2);
    c.setStrokeColor(line_);
    c.setFillColor(remaining_);
    const double r = h / 2 - 2;
    const auto capsule = [&] {
        c.beginPath();
        c.moveTo({2, h / 2});
        c.addArcToPoint({2, 2}, {r + 2, 2}, r);
        c.addLineTo({w - r - 2, 2});
        c.addArcToPoint({w - 2, 2}, {w - 2, h / 2}, r);
        c.addArcToPoint({w - 2, h - 2}, {w - r - 2, h - 2}, r);
        c.addLineTo({r + 2, h - 2});
        c.addArcToPoint({2, h - 2}, {2, h / 2}, r);
    };
    capsule();
    c.fillPath();
    capsule();
    c.strokePath();

    c.setFillColor(done_);
    const double r2 = r - 2;
    const double a = progress_ * w;
    if (r2 + 4 <= a && a <= w - r2 - 4) {
        c.beginPath();
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, 4}, {r2 + 4, 4}, r2);
        c.addLineTo({a, 4});
        c.addLineTo({a, r2 + 4});
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, h - 4}, {r2 + 4, h - 4}, r2);
        c.addLineTo({a, h - 4});
        c.addLineTo({a, r2 + 4});
        c.fillPath();
    } else if (a > r2 + 4) {
        const double x = a - (w - r2 - 4);
        double angle = std::acos(x / r2);
        if (std::isnan(angle))
            angle = 0;
        c.beginPath();
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, 4}, {r2 + 4, 4}, r2);
        c.addLineTo({w - r2 - 4, 4});
        c.addArc({w - r2 - 4, h / 2}, r2, -kPi / 2, -angle, gfx::ArcDirection::Clockwise);
        c.addLineTo({a, h / 2});
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, h - 4}, {r2 + 4, h - 4}, r2);
        c.addLineTo({w - r2 - 4, h - 4});
        c.addArc({w - r2 - 4, h / 2}, r2, kPi / 2, angle, gfx::ArcDirection::CounterClockwise);
        c.addLineTo({a, h / 2});
        c.fillPath();
    } else if (a > 0) {
        c.beginPath();
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, 4}, {r2 + 4, 4}, r2);
        c.addLineTo({r2 + 4, h / 2});
        c.moveTo({4, h / 2});
        c.addArcToPoint({4, h - 4}, {r2 + 4, h - 4}, r2);
        c.addLineTo({r2 + 4, h / 2});
        c.fillPath();
    }
}

// ---- ProgressHUD: class operations -----------------------------------------------------

fd::Ref<ProgressHUD> ProgressHUD::showHUDAddedTo(ui::UIView& view, bool animated)
{
    fd::Ref<ProgressHUD> hud = initWithView(&view);
    view.addSubview(hud);
    hud->show(animated);
    return hud;
}

bool ProgressHUD::hideHUDForView(ui::UIView& view, bool animated)
{
    ProgressHUD* hud = HUDForView(view);
    if (!hud)
        return false;
    const fd::Ref<ui::UIView> keep = hud->ref();
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(animated);
    return true;
}

std::size_t ProgressHUD::hideAllHUDsForView(ui::UIView& view, bool animated)
{
    const std::vector<fd::Ref<ProgressHUD>> huds = allHUDsForView(view);
    for (const fd::Ref<ProgressHUD>& hud : huds) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hide(animated);
    }
    return huds.size();
}

ProgressHUD* ProgressHUD::HUDForView(const ui::UIView& view)
{
    const auto& subs = view.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto* hud = dynamic_cast<ProgressHUD*>(it->get()))
            return hud;
    return nullptr;
}

std::vector<fd::Ref<ProgressHUD>> ProgressHUD::allHUDsForView(const ui::UIView& view)
{
    std::vector<fd::Ref<ProgressHUD>> out;
    for (const fd::Ref<ui::UIView>& sub : view.subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(sub))
            out.push_back(std::move(hud));
    return out;
}

fd::Ref<ProgressHUD> ProgressHUD::show(std::string_view text, std::string_view icon, ui::UIView* view)
{
    return show(text, icon, view, kToastSeconds);
}

fd::Ref<ProgressHUD> ProgressHUD::show(std::string_view text, std::string_view icon, ui::UIView* view, double seconds)
{
    if (!view)
        view = ui::UIApplication::sharedApplication().keyWindow();
    if (!view)
        return nullptr;
    fd::Ref<ProgressHUD> hud = showHUDAddedTo(*view, true);
    hud->setLabelText(std::string(text));
    hud->setCustomView(fd::make<ui::UIImageView>(ui::NamedImages::named(icon)));
    hud->setMode(HUDMode::CustomView);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(true, seconds);
    return hud;
}

fd::Ref<ProgressHUD> ProgressHUD::showError(std::string_view text, ui::UIView* view)
{
    return show(text, "error.png", view);
}

fd::Ref<ProgressHUD> ProgressHUD::showSuccess(std::string_view text, ui::UIView* view)
{
    return show(text, "success.png", view, kSuccessToastSeconds);
}

fd::Ref<ProgressHUD> ProgressHUD::showMessag(std::string_view text, ui::UIView* view)
{
    if (!view)
        view = ui::UIApplication::sharedApplication().keyWindow();
    if (!view)
        return nullptr;
    fd::Ref<ProgressHUD> hud = showHUDAddedTo(*view, true);
    hud->setLabelText(std::string(text));
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setDimBackground(true);
    return hud;
}

// ---- ProgressHUD: creation ----------------------------------------------------------------

ProgressHUD::ProgressHUD() : ProgressHUD(Rect{}) {}

ProgressHUD::ProgressHUD(const Rect& frame)
    : UIView(frame), labelFont_(gfx::Font::boldSystemFont(16)), detailsFont_(gfx::Font::boldSystemFont(12))
{
    using A = ui::UIViewAutoresizing;
    setAutoresizingMask(A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin |
                        A::FlexibleBottomMargin);
    setOpaque(false);
    setBackgroundColor(Color::clear());
    setAlpha(0);
    const auto makeLabel = [&](const gfx::Font& font, const Color& colour) {
        auto label = fd::make<ui::UILabel>(bounds());
        label->setAdjustsFontSizeToFitWidth(false);
        label->setTextAlignment(gfx::TextAlignment::Center);
        label->setOpaque(false);
        label->setBackgroundColor(Color::clear());
        label->setTextColor(colour);
        label->setFont(font);
        return label;
    };
    label_ = makeLabel(labelFont_, labelColor_);
    details_ = makeLabel(detailsFont_, detailsColor_);
    details_->setNumberOfLines(0);
    addSubview(label_);
    addSubview(details_);
    updateIndicators();
}

ProgressHUD::~ProgressHUD()
{
    for (const fd::Ref<dispatch::Timer>& t : {graceTimer_, minShowTimer_})
        if (t)
            t->invalidate();
    for (const fd::Ref<dispatch::Timer>& t : delayedHides_)
        t->invalidate();
}

fd::Ref<ProgressHUD> ProgressHUD::initWithView(const ui::UIView* view)
{
    return fd::make<ProgressHUD>(view ? view->bounds() : Rect{});
}

// ---- properties --------------------------------------------------------------------------

#define TOV_HUD_GETTER(Type, name, member)                                                                       \
    Type ProgressHUD::name() const                                                                               \
    {                                                                                                            \
        std::lock_guard lock(mutex_);                                                                            \
        return member;                                                                                           \
    }
#define TOV_HUD_SETTER(Type, name, member, change)                                                               \
    void ProgressHUD::name(Type value)                                                                           \
    {                                                                                                            \
        {                                                                                                        \
            std::lock_guard lock(mutex_);                                                                        \
            member = std::move(value);                                                                           \
        }                                                                                                        \
        changed(Change::change);                                                                                 \
    }

TOV_HUD_GETTER(HUDMode, mode, mode_)
TOV_HUD_SETTER(HUDMode, setMode, mode_, Mode)
TOV_HUD_GETTER(std::optional<std::string>, labelText, labelText_)
TOV_HUD_SETTER(std::optional<std::string>, setLabelText, labelText_, Label)
TOV_HUD_GETTER(std::optional<std::string>, detailsLabelText, detailsText_)
TOV_HUD_SETTER(std::optional<std::string>, setDetailsLabelText, detailsText_, Details)
TOV_HUD_GETTER(gfx::Font, labelFont, labelFont_)
TOV_HUD_SETTER(const gfx::Font&, setLabelFont, labelFont_, Label)
TOV_HUD_GETTER(Color, labelColor, labelColor_)
TOV_HUD_SETTER(const Color&, setLabelColor, labelColor_, Label)
TOV_HUD_GETTER(gfx::Font, detailsLabelFont, detailsFont_)
TOV_HUD_SETTER(const gfx::Font&, setDetailsLabelFont, detailsFont_, Details)
TOV_HUD_GETTER(Color, detailsLabelColor, detailsColor_)
TOV_HUD_SETTER(const Color&, setDetailsLabelColor, detailsColor_, Details)
TOV_HUD_GETTER(fd::Ref<ui::UIView>, customView, customView_)
TOV_HUD_SETTER(fd::Ref<ui::UIView>, setCustomView, customView_, Mode)
TOV_HUD_GETTER(float, progress, progress_)
TOV_HUD_SETTER(float, setProgress, progress_, Progress)

#undef TOV_HUD_GETTER
#undef TOV_HUD_SETTER

void ProgressHUD::changed(Change change)
{
    if (dispatch::Thread::isMainThread()) {
        apply(change);
        return;
    }
    fd::Weak<ui::UIView> weak = ref();
    dispatch::performOnMain([weak, change] {
        if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock()))
            self->apply(change);
    });
}

void ProgressHUD::apply(Change change)
{
    std::unique_lock lock(mutex_);
    switch (change) {
    case Change::Mode:
        lock.unlock();
        updateIndicators();
        break;
    case Change::Label:
        label_->setText(labelText_.value_or(""));
        label_->setFont(labelFont_);
        label_->setTextColor(labelColor_);
        break;
    case Change::Details:
        details_->setText(detailsText_.value_or(""));
        details_->setFont(detailsFont_);
        details_->setTextColor(detailsColor_);
        break;
    case Change::Progress: {
        const float value = progress_;
        lock.unlock();
        if (auto* round = dynamic_cast<RoundProgressView*>(indicator_.get()))
            round->setProgress(value);
        else if (auto* bar = dynamic_cast<BarProgressView*>(indicator_.get()))
            bar->setProgress(value);
        return;
    }
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void ProgressHUD::updateIndicators()
{
    HUDMode mode;
    fd::Ref<ui::UIView> custom;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
        custom = customView_;
    }
    const auto replace = [&](fd::Ref<ui::UIView> next) {
        if (indicator_)
            indicator_->removeFromSuperview();
        indicator_ = std::move(next);
        if (indicator_)
            addSubview(indicator_);
    };
    switch (mode) {
    case HUDMode::Indeterminate:
        if (!dynamic_cast<ui::UIActivityIndicatorView*>(indicator_.get())) {
            auto spinner = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
            spinner->startAnimating();
            replace(spinner);
        }
        break;
    case HUDMode::Determinate:
    case HUDMode::AnnularDeterminate:
        if (!dynamic_cast<RoundProgressView*>(indicator_.get()))
            replace(fd::make<RoundProgressView>());
        if (mode == HUDMode::AnnularDeterminate)
            static_cast<RoundProgressView&>(*indicator_).setAnnular(true);
        break;
    case HUDMode::DeterminateHorizontalBar: replace(fd::make<BarProgressView>()); break;
    case HUDMode::CustomView:
        if (custom != indicator_)
            replace(custom);
        break;
    case HUDMode::Text: replace(nullptr); break;
    }
}

// ---- showing and hiding ------------------------------------------------------------------

void ProgressHUD::show(bool animated)
{
    TOV_ASSERT_MAIN();
    useAnimation_ = animated;
    if (graceTime_ > 0) {
        fd::Weak<ui::UIView> weak = ref();
        if (graceTimer_)
            graceTimer_->invalidate();
        graceTimer_ = dispatch::Timer::scheduled(graceTime_, dispatch::Repeats::No, [weak](dispatch::Timer&) {
            auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
            if (!self)
                return;
            self->graceTimer_.reset();
            if (self->taskInProgress_) {
                self->setNeedsDisplay();
                self->showUsingAnimation(self->useAnimation_);
            }
        });
        return;
    }
    setNeedsDisplay();
    showUsingAnimation(useAnimation_);
}

ui::AffineTransform ProgressHUD::scaledTransform(bool appearing) const
{
    double scale = 1;
    if (animationType_ == ProgressHUDAnimation::Zoom)
        scale = appearing ? 1.5 : 0.5;
    else if (animationType_ == ProgressHUDAnimation::ZoomIn)
        scale = appearing ? 0.5 : 1.5;
    return rotationTransform_.concat(ui::AffineTransform::scaling(scale, scale));
}

void ProgressHUD::showUsingAnimation(bool animated)
{
    const bool zooms = animationType_ != ProgressHUDAnimation::Fade;
    if (animated && zooms)
        setTransform(scaledTransform(true));
    showStarted_ = dispatch::Clock::now();
    if (!animated) {
        setAlpha(1);
        return;
    }
    fd::Weak<ui::UIView> weak = ref();
    UIView::animateWithDuration(kHUDFadeSeconds, [this, zooms] {
        setAlpha(1);
        if (zooms)
            setTransform(rotationTransform_);
    });
}

void ProgressHUD::hide(bool animated)
{
    TOV_ASSERT_MAIN();
    useAnimation_ = animated;
    if (minShowTime_ > 0 && showStarted_) {
        const double shown = dispatch::Clock::now() - *showStarted_;
        if (shown < minShowTime_) {
            fd::Weak<ui::UIView> weak = ref();
            if (minShowTimer_)
                minShowTimer_->invalidate();
            minShowTimer_ = dispatch::Timer::scheduled(minShowTime_ - shown, dispatch::Repeats::No,
                                                       [weak](dispatch::Timer&) {
                                                           auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
                                                           if (!self)
                                                               return;
                                                           self->minShowTimer_.reset();
                                                           self->hideUsingAnimation(self->useAnimation_);
                                                       });
            return;
        }
    }
    hideUsingAnimation(useAnimation_);
}

void ProgressHUD::hide(bool animated, double delay)
{
    TOV_ASSERT_MAIN();
    fd::Weak<ui::UIView> weak = ref();
    delayedHides_.push_back(dispatch::RunLoop::current()->performAfter(delay, [weak, animated] {
        if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock()))
            self->hide(animated);
    }));
}

void ProgressHUD::hideUsingAnimation(bool animated)
{
    const fd::Ref<ui::UIView> keep = ref();
    if (animated && showStarted_) {
        showStarted_.reset();
        fd::Weak<ui::UIView> weak = keep;
        UIView::animateWithDuration(
            kHUDFadeSeconds, 0, ui::UIViewAnimationOptions::None,
            [this] {
                if (animationType_ != ProgressHUDAnimation::Fade)
                    setTransform(scaledTransform(false));
                setAlpha(0.02);
            },
            [weak](bool) {
                if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock()))
                    self->done();
            });
        return;
    }
    setAlpha(0);
    showStarted_.reset();
    done();
}

void ProgressHUD::done()
{
    const fd::Ref<ui::UIView> keep = ref();
    for (const fd::Ref<dispatch::Timer>& t : delayedHides_)
        t->invalidate();
    delayedHides_.clear();
    setAlpha(0);
    if (removeOnHide_)
        removeFromSuperview();
    if (completion_) {
        auto block = std::move(completion_);
        completion_ = nullptr;
        block();
    }
    if (ProgressHUDDelegate* d = delegate())
        d->hudWasHidden(*this);
}

void ProgressHUD::showWhileExecuting(std::function<void()> work, bool animated)
{
    TOV_ASSERT_MAIN();
    taskInProgress_ = true;
    fd::Weak<ui::UIView> weak = ref();
    dispatch::Thread::detach(
        [weak, work = std::move(work)] {
            work();
            dispatch::performOnMain([weak] {
                if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock()))
                    self->cleanUp();
            });
        },
        "ProgressHUD task");
    show(animated);
}

void ProgressHUD::showAnimated(bool animated, std::function<void()> block, std::function<void()> completion,
                               fd::Ref<dispatch::Queue> queue)
{
    TOV_ASSERT_MAIN();
    taskInProgress_ = true;
    completion_ = std::move(completion);
    if (!queue)
        queue = dispatch::Queue::global();
    fd::Weak<ui::UIView> weak = ref();
    queue->async([weak, block = std::move(block)] {
        block();
        dispatch::performOnMain([weak] {
            if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock()))
                self->cleanUp();
        });
    });
    show(animated);
}

void ProgressHUD::cleanUp()
{
    taskInProgress_ = false;
    hide(useAnimation_);
}

// ---- layout and drawing ----------------------------------------------------------------------

bool ProgressHUD::blocksInput() const
{
    const HUDMode shown = mode();
    const bool tells = shown == HUDMode::Text || shown == HUDMode::CustomView;
    return !tells || dimBackground_ || taskInProgress_;
}

ui::UIView* ProgressHUD::hitTest(Point point, const ui::UIEvent* event)
{
    return blocksInput() ? UIView::hitTest(point, event) : nullptr;
}

void ProgressHUD::didMoveToSuperview()
{
    if (superview())
        setNeedsLayout();
}

void ProgressHUD::layoutSubviews()
{
    if (ui::UIView* parent = superview(); parent && frame() != parent->bounds())
        setFrame(parent->bounds());
    const Rect b = bounds();
    const double W = b.width(), H = b.height();
    const double margin = margin_;
    const double maxWidth = W - 4 * margin;

    Size indicatorSize = indicator_ ? indicator_->bounds().size : Size{};
    indicatorSize.width = std::min(indicatorSize.width, maxWidth);
    double totalWidth = indicatorSize.width;
    double totalHeight = indicatorSize.height;

    std::optional<std::string> text, details;
    gfx::Font font, detailsFont;
    {
        std::lock_guard lock(mutex_);
        text = labelText_;
        details = detailsText_;
        font = labelFont_;
        detailsFont = detailsFont_;
    }
    gfx::TextMeasurer& measurer = gfx::TextMeasurer::current();
    Size labelSize = text && !text->empty() ? measurer.measure(*text, font) : Size{};
    labelSize.width = std::min(labelSize.width, maxWidth);
    totalWidth = std::max(totalWidth, labelSize.width);
    totalHeight += labelSize.height;
    const bool labelGap = labelSize.height > 0 && indicatorSize.height > 0;
    if (labelGap)
        totalHeight += kHUDPadding;

    Size detailsSize;
    if (details && !details->empty()) {
        gfx::TextBox box;
        box.width = maxWidth;
        box.height = std::max(0.0, H - totalHeight - kHUDPadding - 4 * margin);
        box.lineBreakMode = details_->lineBreakMode();
        detailsSize = measurer.measure(*details, detailsFont, box);
        detailsSize.width = std::min(detailsSize.width, maxWidth);
    }
    totalWidth = std::max(totalWidth, detailsSize.width);
    totalHeight += detailsSize.height;
    const bool detailsGap = detailsSize.height > 0 && (indicatorSize.height > 0 || labelSize.height > 0);
    if (detailsGap)
        totalHeight += kHUDPadding;
    totalWidth += 2 * margin;
    totalHeight += 2 * margin;

    double y = std::round((H - totalHeight) / 2) + margin + yOffset_;
    const auto place = [&](ui::UIView& view, Size size) {
        view.setFrame({{std::round((W - size.width) / 2) + xOffset_, y}, size});
    };
    if (indicator_) {
        place(*indicator_, indicatorSize);
        y += indicatorSize.height + (labelGap ? kHUDPadding : 0);
    }
    place(*label_, labelSize);
    y += labelSize.height + (detailsGap ? kHUDPadding : 0);
    place(*details_, detailsSize);

    if (square_) {
        const double m = std::max(totalWidth, totalHeight);
        if (m <= W - 2 * margin)
            totalWidth = m;
        if (m <= H - 2 * margin)
            totalHeight = m;
    }
    size_ = {std::max(totalWidth, minSize_.width), std::max(totalHeight, minSize_.height)};
    setNeedsDisplay();
}

void ProgressHUD::drawRect(const Rect&, gfx::Context& c)
{
    const Rect b = bounds();
    if (dimBackground_)
        drawHUDDimming(c, b);
    c.setFillColor(color_.value_or(Color::grey(0, opacity_)));
    const Rect box{{std::round((b.width() - size_.width) / 2) + xOffset_,
                    std::round((b.height() - size_.height) / 2) + yOffset_},
                   size_};
    // Four quarter arcs joined by the sides.
    c.fill(gfx::Path::roundedRect(box, cornerRadius_));
}

} // namespace tov
