// Image views and their frame animations.
#include "uikit/UIImageView.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/UIWindow.h"

#include <cairo.h>

#include <cmath>

namespace tov::ui {

namespace {

// Times on the clock land on frame boundaries only up to rounding: a time
// this close to a boundary counts as past it.
constexpr double kBoundarySlack = 1e-7;

} // namespace

// The image is drawn into a cairo group of its own, a translucent black is laid over it there, and
// the finished group is painted to the context. Darkening on the context directly would also
// darken whatever already lies behind the transparent parts of the image.
void drawDimmedImage(gfx::Context& context, const gfx::Image& image, const Rect& rect, std::size_t frame)
{
    context.drawOperation(rect, [&](cairo_t* cr) {
        // The group is as large as the clip: keep it to the image's rectangle,
        // not the whole window, so that each draw allocates and clears only that.
        cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
        cairo_clip(cr);
        cairo_push_group(cr);
        gfx::Context inner(cr, context.scale());
        inner.drawImage(image, rect, frame);
        // Darken what the image covers only.
        cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
        // At 0.35 black, an opaque white pixel comes out at 0.65 of full brightness.
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
        cairo_fill(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
    });
}

UIImageView::UIImageView() : UIImageView(Rect{}) {}

UIImageView::UIImageView(const Rect& frame) : UIView(frame)
{
    setDrawsDirectly();
    setUserInteractionEnabled(false);
    setOpaque(false);
}

// The size is read from the image before the body moves it into place; a null image gives an empty
// frame.
UIImageView::UIImageView(Ref<gfx::Image> image)
    : UIImageView(Rect{{0, 0}, image ? image->size() : Size{}})
{
    // Set directly, not through setImage: no timer is wanted before the view stands in a window,
    // and didMoveToWindow starts one then.
    image_ = std::move(image);
}

UIImageView::~UIImageView()
{
    stopTimer();
}

void UIImageView::setImage(Ref<gfx::Image> image)
{
    // Setting the same image again must not send a playing animated image back to its first frame.
    if (image == image_)
        return;
    image_ = std::move(image);
    contentDidChange();
    stopTimer();
    if (playsAnimatedImage()) {
        start_ = dispatch::Clock::now();
        scheduleNextFrame();
    }
}

void UIImageView::setHighlightedImage(Ref<gfx::Image> image)
{
    // The redraw is needed only while this image is the one that shows.
    highlightedImage_ = std::move(image);
    if (highlighted_)
        contentDidChange();
}

void UIImageView::setHighlighted(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    contentDidChange();
}

void UIImageView::setDimmed(bool dimmed)
{
    if (dimmed == dimmed_)
        return;
    dimmed_ = dimmed;
    contentDidChange();
}

void UIImageView::setAnimationImages(std::vector<Ref<gfx::Image>> images)
{
    // A running animation keeps its start time when its list is replaced; only an empty list ends
    // it.
    animationImages_ = std::move(images);
    if (animationImages_.empty())
        stopAnimating();
}

// An unset or negative duration falls back to a thirtieth of a second per image, so 15 images take
// 0.5 seconds.
double UIImageView::passDuration() const
{
    if (duration_ > 0)
        return duration_;
    return static_cast<double>(animationImages_.size()) / 30;
}

// The list animation takes precedence over an animated image. Without a window, a second frame or
// a positive duration there is nothing to play, and no timer is started.
bool UIImageView::playsAnimatedImage() const
{
    return !animating_ && image_ && image_->isAnimated() && image_->frames().size() > 1 && image_->duration() > 0 &&
           window();
}

void UIImageView::startAnimating()
{
    if (animationImages_.empty())
        return;
    // scheduleNextFrame replaces timer_ without invalidating the one before it, so a pending timer
    // has to be stopped first.
    stopTimer();
    animating_ = true;
    start_ = dispatch::Clock::now();
    contentDidChange();
    scheduleNextFrame();
}

void UIImageView::stopAnimating()
{
    if (!animating_)
        return;
    // Cleared before playsAnimatedImage is asked, which answers false as long as the list
    // animation runs.
    animating_ = false;
    stopTimer();
    contentDidChange();
    if (playsAnimatedImage()) {
        start_ = dispatch::Clock::now();
        scheduleNextFrame();
    }
}

void UIImageView::stopTimer()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

// A list animation keeps its start time across windows and goes on where the clock has got to,
// while an animated image begins again from its first frame.
void UIImageView::didMoveToWindow()
{
    stopTimer();
    if (!window())
        return;
    if (animating_ || playsAnimatedImage()) {
        if (!animating_)
            start_ = dispatch::Clock::now();
        scheduleNextFrame();
    }
}

// The picture is worked out from the clock at each call and no frame counter is kept, so a late or
// skipped timer cannot put the animation out of step. The result is null when there is no image to
// show.
const gfx::Image* UIImageView::displayedImage(std::size_t* frame) const
{
    if (frame)
        *frame = 0;
    const double elapsed = dispatch::Clock::now() - start_ + kBoundarySlack;
    if (animating_ && !animationImages_.empty()) {
        const double pass = passDuration();
        const auto count = animationImages_.size();
        // Once the repeats are used up the still image shows, even before the timer has cleared
        // animating_.
        if (repeatCount_ > 0 && elapsed >= pass * repeatCount_)
            return image_.get();
        // With 4 images, a pass of 2 seconds and 2.6 elapsed, 0.6 / 2 * 4 is 1.2, so image 1
        // shows. The remainder by count guards against rounding up to one past the end.
        const auto index = static_cast<std::size_t>(std::floor(std::fmod(elapsed, pass) / pass * count)) % count;
        return animationImages_[index].get();
    }
    const gfx::Image* shown = highlighted_ && highlightedImage_ ? highlightedImage_.get() : image_.get();
    if (shown && frame && shown->isAnimated() && shown->duration() > 0 && window()) {
        // Frame lengths are taken off t until it falls within one: lengths 0.1, 0.2, 0.1 and t =
        // 0.25 leave 0.15 in the second, so the index is 1. If rounding carries t past the last
        // frame, the index stays 0.
        double t = std::fmod(elapsed, shown->duration());
        const auto& durations = shown->frameDurations();
        for (std::size_t i = 0; i < durations.size(); ++i) {
            if (t < durations[i]) {
                *frame = i;
                break;
            }
            t -= durations[i];
        }
    }
    return shown;
}

void UIImageView::scheduleNextFrame()
{
    // The next change of picture: a timer on the main loop marks the content.
    const double now = dispatch::Clock::now();
    // Negative means that no change of picture lies ahead.
    double next = -1;
    if (animating_ && !animationImages_.empty()) {
        const double step = passDuration() / static_cast<double>(animationImages_.size());
        if (step <= 0)
            return;
        const double elapsed = now - start_ + kBoundarySlack;
        if (repeatCount_ > 0 && elapsed >= passDuration() * repeatCount_) {
            animating_ = false;
            contentDidChange();
            return;
        }
        // Counted from start_, not from now, so timer delays do not add up: with steps of 0.5 and
        // 1.2 elapsed, the next change is at start_ + 1.5.
        next = start_ + (std::floor(elapsed / step) + 1) * step;
    } else if (image_ && image_->isAnimated() && image_->duration() > 0) {
        const double total = image_->duration();
        double t = std::fmod(now - start_ + kBoundarySlack, total);
        double boundary = 0;
        for (double d : image_->frameDurations()) {
            boundary += d;
            if (boundary > t)
                break;
        }
        // The loop stops at the first frame end after t: with lengths 0.1 and 0.2 and t = 0.15,
        // that is 0.3, so the change comes in 0.15 seconds.
        next = now + (boundary - t);
    }
    if (next < 0 || !window())
        return;
    // The block holds the view weakly, so a pending timer does not keep it alive.
    Weak<UIImageView> weak = std::static_pointer_cast<UIImageView>(shared_from_this());
    // Each timer fires once and schedules its successor, as frames may differ in length. The lower
    // limit keeps the delay positive when the boundary is all but reached.
    timer_ = dispatch::Timer::make(std::max(next - now, 1e-4), dispatch::Repeats::No, [weak](dispatch::Timer&) {
        if (auto self = weak.lock()) {
            self->contentDidChange();
            self->scheduleNextFrame();
        }
    });
    dispatch::RunLoop::main()->addTimer(timer_, dispatch::kCommonModes);
}

Size UIImageView::sizeThatFits(Size) const
{
    return image_ ? image_->size() : Size{0, 0};
}

void UIImageView::drawRect(const Rect&, gfx::Context& context)
{
    drawImageIn(bounds(), context);
}

void UIImageView::drawLayerInShownBounds(CALayer&, gfx::Context& context, const Rect& shown)
{
    drawImageIn(shown, context);
}

void UIImageView::drawImageIn(const Rect& area, gfx::Context& context)
{
    std::size_t frame = 0;
    const gfx::Image* shown = displayedImage(&frame);
    if (!shown)
        return;
    const Rect r = contentRect(contentMode(), shown->size(), area);
    if (dimmed_)
        drawDimmedImage(context, *shown, r, frame);
    else
        context.drawImage(*shown, r, frame);
}

} // namespace tov::ui
