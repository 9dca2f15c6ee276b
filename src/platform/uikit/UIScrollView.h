// Scroll views: a view whose bounds origin is the content offset, over
// content of a given size. A pan drags the content (rubber-banding past
// the edges when it bounces); on release it decelerates, pages, or springs
// back, all on the program clock; a pinch zooms the delegate's view for
// zooming between the minimum and maximum scale. A touch that comes down
// while the content moves stops it. Indicators show while it moves.
//
// Observers may follow the content offset, size and inset (pull-to-refresh
// views do). Not here: directional lock, the keyboard dismiss modes, and the
// tracking run-loop mode (the main loop stays in its default mode).
#pragma once

#include "uikit/UIView.h"

#include <functional>
#include <memory>
#include <vector>

namespace tov::dispatch {
class Timer;
}

namespace tov::ui {

class UIScrollView;
class UIPanGestureRecognizer;
class UIPinchGestureRecognizer;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView&) {}
    virtual void scrollViewWillBeginDragging(UIScrollView&) {}
    // Velocity in points per millisecond; the target may be changed.
    virtual void scrollViewWillEndDragging(UIScrollView&, Point velocity, Point& targetContentOffset)
    {
        (void)velocity, (void)targetContentOffset;
    }
    virtual void scrollViewDidEndDragging(UIScrollView&, bool willDecelerate) { (void)willDecelerate; }
    virtual void scrollViewWillBeginDecelerating(UIScrollView&) {}
    virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
    // After setContentOffset and scrollRectToVisible with animation.
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) {}
    // The view that zooms; none: the scroll view does not zoom.
    virtual UIView* viewForZoomingInScrollView(UIScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(UIScrollView&, UIView* view) { (void)view; }
    virtual void scrollViewDidZoom(UIScrollView&) {}
    virtual void scrollViewDidEndZooming(UIScrollView&, UIView* view, double scale) { (void)view, (void)scale; }
    virtual bool scrollViewShouldScrollToTop(UIScrollView&) { return true; }
    virtual void scrollViewDidScrollToTop(UIScrollView&) {}
};

enum class UIScrollViewKey { ContentOffset, ContentSize, ContentInset };

inline constexpr double kUIScrollViewDecelerationRateNormal = 0.998;
inline constexpr double kUIScrollViewDecelerationRateFast = 0.99;

// Keeps an observation alive; dropping it ends the observation.
class UIScrollViewObservation {
public:
    virtual ~UIScrollViewObservation() = default;
};

class UIScrollView : public UIView {
    TOV_UI_CLASS(UIScrollView, UIView)
public:
    UIScrollView();
    explicit UIScrollView(const Rect& frame);
    ~UIScrollView() override;

    // ---- content ---------------------------------------------------------------
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    // Animated: 0.3 s, scrollViewDidScroll on the way, then
    // scrollViewDidEndScrollingAnimation. Stops a deceleration first.
    void setContentOffset(Point offset, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(const EdgeInsets& inset);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInset_; }
    void setScrollIndicatorInsets(const EdgeInsets& inset) { indicatorInset_ = inset; }
    // The offsets the content allows: from minus the top/left inset to the
    // content's end plus the bottom/right inset less the bounds.
    Point minimumOffset() const;
    Point maximumOffset() const;
    // The smallest scroll that shows the rectangle (content coordinates).
    void scrollRectToVisible(const Rect& rect, bool animated = false);

    // ---- behaviour ---------------------------------------------------------------
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool bounce) { alwaysBounceVertical_ = bounce; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool bounce) { alwaysBounceHorizontal_ = bounce; }
    // Stops on multiples of the bounds size.
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool paging) { paging_ = paging; }
    // The share of speed kept per millisecond.
    double decelerationRate() const { return rate_; }
    void setDecelerationRate(double rate) { rate_ = rate; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    // Shows the indicators for a moment.
    void flashScrollIndicators();
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool scrolls) { scrollsToTop_ = scrolls; }
    // What a tap on the status bar does to the one scroll view of the key
    // window that scrolls to top: asks the delegate, then scrolls (animated)
    // to the top. False when it did not.
    bool scrollToTop();

    // ---- state -----------------------------------------------------------------------
    // A finger is on the content.
    bool isTracking() const { return tracking_; }
    // The content follows a finger.
    bool isDragging() const { return dragging_; }
    // It moves on by itself after a drag.
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }
    bool isZoomBouncing() const { return zoomBouncing_; }

    // ---- zoom --------------------------------------------------------------------------
    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double scale) { minZoom_ = scale; }
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double scale) { maxZoom_ = scale; }
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool bounces) { bouncesZoom_ = bounces; }
    double zoomScale() const;
    // Scales the view for zooming (kept between the limits) about the middle of what is shown.
    void setZoomScale(double scale, bool animated = false);
    // Zooms so that the rectangle (in the zooming view's coordinates) fills the bounds, centred.
    void zoomToRect(const Rect& rect, bool animated);

    UIPanGestureRecognizer& panGestureRecognizer() const { return *pan_; }
    UIPinchGestureRecognizer& pinchGestureRecognizer() const { return *pinch_; }
    UIScrollViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UIScrollViewDelegate>& delegate) { delegate_ = delegate; }
    // The handler runs after each change of the value (the content offset's
    // after scrollViewDidScroll), while the returned object lives.
    std::unique_ptr<UIScrollViewObservation> observe(UIScrollViewKey key, std::function<void(UIScrollView&)> handler);

    bool handleScrollWheel(double dx, double dy) override;
    bool gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const override;
    void layoutSubviews() override;
    void didMoveToWindow() override;

protected:
    virtual void didScroll();

private:
    struct Motion;
    class Observation;
    friend class Observation;
    class Pan;
    class Pinch;
    void handlePan(UIGestureRecognizer& recognizer);
    void handlePinch(UIGestureRecognizer& recognizer);
    void touchWentDown();
    void touchWentUp();
    // The offset a drag asks for, rubber-banded past the edges.
    Point dragOffset(Point proposed) const;
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    void endDrag(Point velocity);
    Point pageTarget(Point velocity) const;
    void startMotion(std::unique_ptr<Motion> motion);
    void stopMotion(bool notify);
    void tick();
    void applyZoom(double scale, Point anchorInView, Point anchorInBounds);
    void notify(UIScrollViewKey key);
    void showIndicators();
    void hideIndicatorsSoon(double delay);
    void placeIndicators();

    Size contentSize_;
    EdgeInsets inset_;
    EdgeInsets indicatorInset_;
    Weak<UIScrollViewDelegate> delegate_;
    Ref<UIPanGestureRecognizer> pan_;
    Ref<UIPinchGestureRecognizer> pinch_;
    std::unique_ptr<Motion> motion_;
    Ref<dispatch::Timer> ticker_;
    Ref<dispatch::Timer> indicatorTimer_;
    Ref<CALayer> horizontalIndicator_;
    Ref<CALayer> verticalIndicator_;
    std::vector<std::pair<std::uint64_t, std::pair<UIScrollViewKey, std::function<void(UIScrollView&)>>>> observers_;
    std::uint64_t nextObserver_ = 1;
    Point dragStart_;
    Point dragBegan_;
    double zoomStart_ = 1;
    Point zoomAnchor_;
    double rate_ = kUIScrollViewDecelerationRateNormal;
    double minZoom_ = 1;
    double maxZoom_ = 1;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool paging_ = false;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool scrollsToTop_ = true;
    bool bouncesZoom_ = true;
    bool tracking_ = false;
    bool dragging_ = false;
    bool decelerating_ = false;
    bool zooming_ = false;
    bool zoomBouncing_ = false;
    bool indicatorsShown_ = false;
};

// Makes a view `excess` points shorter: its subviews that start between
// `top` and `bottom` move into a new scroll view in that band, which shows
// all of them but `excess` points and scrolls to the rest; the subviews
// below move up. Answers the scroll view.
Ref<UIScrollView> scrollBand(UIView& view, double top, double bottom, double excess);

} // namespace tov::ui
