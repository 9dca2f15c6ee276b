// Content offset as the bounds origin.
#include "uikit/UIScrollView.h"

#include <algorithm>

namespace tov::ui {

namespace {

// Points one notch of the wheel scrolls.
constexpr double kWheelStep = 40;

} // namespace

UIScrollView::UIScrollView() : UIScrollView(Rect{}) {}

UIScrollView::UIScrollView(const Rect& frame) : UIView(frame)
{
    setClipsToBounds(true);
}

void UIScrollView::setContentOffset(Point offset, bool)
{
    Rect b = bounds();
    if (b.origin == offset)
        return;
    b.origin = offset;
    setBounds(b);
    didScroll();
}

void UIScrollView::didScroll()
{
    const Ref<UIView> keep = ref();
    if (UIScrollViewDelegate* d = delegate())
        d->scrollViewDidScroll(*this);
}

void UIScrollView::setContentSize(Size size)
{
    contentSize_ = size;
    setNeedsLayout();
}

void UIScrollView::setContentInset(const EdgeInsets& inset)
{
    inset_ = inset;
    setNeedsLayout();
}

Point UIScrollView::minimumOffset() const
{
    return {-inset_.left, -inset_.top};
}

Point UIScrollView::maximumOffset() const
{
    const Size s = bounds().size;
    const Point min = minimumOffset();
    return {std::max(min.x, contentSize_.width + inset_.right - s.width),
            std::max(min.y, contentSize_.height + inset_.bottom - s.height)};
}

void UIScrollView::scrollRectToVisible(const Rect& rect, bool animated)
{
    const Rect b = bounds();
    Point offset = b.origin;
    if (rect.maxX() > b.maxX())
        offset.x = rect.maxX() - b.width();
    if (rect.minX() < offset.x)
        offset.x = rect.minX();
    if (rect.maxY() > b.maxY())
        offset.y = rect.maxY() - b.height();
    if (rect.minY() < offset.y)
        offset.y = rect.minY();
    const Point min = minimumOffset(), max = maximumOffset();
    offset.x = std::clamp(offset.x, min.x, max.x);
    offset.y = std::clamp(offset.y, min.y, max.y);
    setContentOffset(offset, animated);
}

bool UIScrollView::handleScrollWheel(double dx, double dy)
{
    if (!scrollEnabled_)
        return false;
    const Point min = minimumOffset(), max = maximumOffset();
    if (max.x <= min.x && max.y <= min.y)
        return false;
    const Point now = contentOffset();
    setContentOffset({std::clamp(now.x - dx * kWheelStep, min.x, max.x), std::clamp(now.y - dy * kWheelStep, min.y, max.y)});
    return true;
}

} // namespace tov::ui
