// Scroll views: a view whose bounds origin is the content offset, over
// content of a given size. Here: the offset, size and insets, scrolling a
// rectangle into view and the scroll wheel. Not here yet: dragging,
// deceleration, bouncing, paging and zooming (they come with the gesture
// recognisers); animated offsets are set at once.
#pragma once

#include "uikit/UIView.h"

namespace tov::ui {

class UIScrollView;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView&) {}
};

class UIScrollView : public UIView {
    TOV_UI_CLASS(UIScrollView, UIView)
public:
    UIScrollView();
    explicit UIScrollView(const Rect& frame);

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset, bool animated = false);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(const EdgeInsets& inset);
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool paging) { paging_ = paging; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    UIScrollViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UIScrollViewDelegate>& delegate) { delegate_ = delegate; }

    // The smallest scroll that shows the rectangle (content coordinates).
    void scrollRectToVisible(const Rect& rect, bool animated = false);
    // The offsets the content allows: from minus the top/left inset to the
    // content's end plus the bottom/right inset less the bounds.
    Point minimumOffset() const;
    Point maximumOffset() const;
    bool handleScrollWheel(double dx, double dy) override;

protected:
    virtual void didScroll();

private:
    Size contentSize_;
    EdgeInsets inset_;
    Weak<UIScrollViewDelegate> delegate_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool paging_ = false;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
};

} // namespace tov::ui
