// Page dots.
#include "uikit/UIPageControl.h"

#include "graphics/Context.h"
#include "uikit/UIEvent.h"

#include <algorithm>

namespace tov::ui {

namespace {

constexpr double kDot = 7;
constexpr double kPitch = 16;
constexpr double kHeight = 37;

} // namespace

UIPageControl::UIPageControl() : UIPageControl(Rect{}) {}

UIPageControl::UIPageControl(const Rect& frame) : UIControl(frame)
{
    setDrawsDirectly();
    // drawRect fills only the dots, so the rest of the bounds must let what lies behind show
    // through.
    setOpaque(false);
}

void UIPageControl::setNumberOfPages(int pages)
{
    pages_ = std::max(0, pages);
    // Keeps the page within the new count: on page 4 of 5, going down to 3 pages gives page 2. The
    // inner max keeps the clamp's range valid with no pages, where the page becomes 0.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    shown_ = current_;
    updateHidden();
    contentDidChange();
}

void UIPageControl::setCurrentPage(int page)
{
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    shown_ = current_;
    contentDidChange();
}

void UIPageControl::setHidesForSinglePage(bool hides)
{
    hidesForSinglePage_ = hides;
    updateHidden();
}

void UIPageControl::updateHidden()
{
    // Replaces whatever hidden state was set from outside, each time the page count or the flag is
    // set. Zero pages count as a single page here.
    setHidden(hidesForSinglePage_ && pages_ <= 1);
}

void UIPageControl::updateCurrentPageDisplay()
{
    shown_ = current_;
    contentDidChange();
}

void UIPageControl::setPageIndicatorTintColor(std::optional<Color> color)
{
    tint_ = std::move(color);
    contentDidChange();
}

void UIPageControl::setCurrentPageIndicatorTintColor(std::optional<Color> color)
{
    currentTint_ = std::move(color);
    contentDidChange();
}

Size UIPageControl::sizeForNumberOfPages(int pages)
{
    // The pitch runs from one dot's left edge to the next, so the last dot adds only its own
    // width: 5 pages take 4 * 16 + 7 = 71 points.
    return {pages > 0 ? (pages - 1) * kPitch + kDot : 0, kHeight};
}

Size UIPageControl::sizeThatFits(Size) const
{
    return sizeForNumberOfPages(pages_);
}

void UIPageControl::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    // An action may drop the last outside reference to the control; this one keeps it alive until
    // the method returns.
    const Ref<UIView> keep = ref();
    UIControl::touchesEnded(touches, event);
    if (!isEnabled() || touches.empty() || pages_ == 0)
        return;
    const Point p = touches.front()->locationInView(this);
    if (!bounds().contains(p))
        return;
    // A tap exactly on the middle counts as right. At either end the clamp gives back the same
    // page, and the method returns without sending ValueChanged.
    const int page = std::clamp(current_ + (p.x >= bounds().midX() ? 1 : -1), 0, pages_ - 1);
    if (page == current_)
        return;
    current_ = page;
    // When deferring, only current_ moves on; the dots follow shown_ until
    // updateCurrentPageDisplay or a setter brings the two together.
    if (!defers_)
        shown_ = current_;
    contentDidChange();
    sendActionsForControlEvents(UIControlEvents::ValueChanged, &event);
}

void UIPageControl::drawRect(const Rect&, gfx::Context& context)
{
    if (pages_ == 0)
        return;
    const Rect b = bounds();
    const Size total = sizeForNumberOfPages(pages_);
    // Centres the row: in bounds 100 wide starting at 0, 3 pages take 39 points, so the dots start
    // at 30.5, 46.5 and 62.5.
    const double x0 = b.midX() - total.width / 2;
    const double y = b.midY() - kDot / 2;
    for (int i = 0; i < pages_; ++i) {
        const bool current = i == shown_;
        context.setFillColor(current ? currentTint_.value_or(Color::white()) : tint_.value_or(Color::grey(1, 0.3)));
        context.fillEllipseInRect(Rect{{x0 + i * kPitch, y}, {kDot, kDot}});
    }
}

} // namespace tov::ui
