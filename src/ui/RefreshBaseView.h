// The 64-point pull-to-refresh strip that attaches itself to a scroll view,
// follows its content offset and walks a small state machine: a pull past
// the trigger arms it, the release starts refreshing, the owner ends it.
// The header (pulled down, above the content) and the footer (pulled up,
// below it) derive from it. Main thread only.
#pragma once

#include "uikit/UIView.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tov::ui {
class UIActivityIndicatorView;
class UIImageView;
class UILabel;
class UIScrollView;
class UIScrollViewObservation;
} // namespace tov::ui

namespace tov {

enum class RefreshState : std::int32_t {
    Pulling = 1,     // pulled past the trigger: a release starts refreshing
    Normal = 2,      // idle
    Refreshing = 3,  // loading
    WillRefresh = 4, // asked to refresh before it was in a window
};

class RefreshBaseView;

class RefreshBaseViewDelegate {
public:
    virtual ~RefreshBaseViewDelegate() = default;
    virtual void refreshViewBeginRefreshing(RefreshBaseView&) {}
    virtual void refreshViewEndRefreshing(RefreshBaseView&) {}
    virtual void refreshView(RefreshBaseView&, RefreshState state) { (void)state; }
};

inline constexpr double kRefreshViewHeight = 64;
inline constexpr double kRefreshTriggerDistance = 64;
inline constexpr double kRefreshAnimationSeconds = 0.25;
inline constexpr double kRefreshFooterEndDelay = 0.3;

class RefreshBaseView : public ui::UIView {
    TOV_UI_CLASS(RefreshBaseView, ui::UIView)
public:
    using BeginRefreshingBlock = std::function<void(RefreshBaseView&)>;
    using StateChangeBlock = std::function<void(RefreshBaseView&, RefreshState)>;
    using EndStateChangeBlock = std::function<void(RefreshBaseView&)>;

    explicit RefreshBaseView(const ui::Rect& frame = {});
    ~RefreshBaseView() override;

    // Observes the scroll view's content offset and becomes its subview.
    virtual void setScrollView(const ui::Ref<ui::UIScrollView>& scrollView);
    ui::UIScrollView* scrollView() const;

    RefreshBaseViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<RefreshBaseViewDelegate>& delegate) { delegate_ = delegate; }
    void setBeginRefreshingBlock(BeginRefreshingBlock block) { beginRefreshingBlock_ = std::move(block); }
    void setRefreshStateChangeBlock(StateChangeBlock block) { refreshStateChangeBlock_ = std::move(block); }
    void setEndStateChangeBlock(EndStateChangeBlock block) { endStateChangeBlock_ = std::move(block); }

    ui::UILabel* lastUpdateTimeLabel() const { return lastUpdateTimeLabel_.get(); }
    ui::UILabel& statusLabel() const { return *statusLabel_; }
    ui::UIImageView& arrowImage() const { return *arrowImage_; }
    ui::UIActivityIndicatorView& activityView() const { return *activityView_; }

    RefreshState state() const { return state_; }
    virtual void setState(RefreshState state);
    bool isRefreshing() const { return state_ == RefreshState::Refreshing; }
    ui::EdgeInsets scrollViewInitInset() const { return initInset_; }
    bool hasInitInset() const { return hasInitInset_; }

    // In a window: refreshing now; otherwise refreshing starts at the next
    // layout in a window.
    void beginRefreshing();
    // Back to normal on a later turn of the main queue (a footer waits 0.3 s).
    void endRefreshing();
    void endRefreshingWithoutIdle() { endRefreshing(); }
    // Ends a refresh whose load failed: normal at once, and a header keeps
    // the time of its last successful refresh.
    void endRefreshingAfterFailure();

    // Stops observing the scroll view.
    virtual void free();
    void removeFromSuperview();

    // -1 pulled down (header), 1 pulled up (footer).
    virtual int viewType() const { return -1; }
    // The pull at which the content edge is exactly reached.
    virtual double validY() const { return 0; }
    // Rows of all sections of a table view; 0 for other scroll views.
    int totalDataCountInScrollView() const;

    static ui::Ref<ui::UILabel> labelWithFontSize(double size);
    // The arrow both kinds show (a downward arrow drawn in code).
    static ui::Ref<gfx::Image> refreshArrowImage();

    // The height is always the strip's.
    void setFrame(const ui::Rect& frame) override;
    void setBounds(const ui::Rect& bounds) override;
    void layoutSubviews() override;
    void didMoveToWindow() override;

protected:
    // Lays the labels, arrow and spinner out for the strip's width.
    virtual void layoutStrip();
    // After the first layout and at every content-size change (the footer places itself).
    virtual void contentSizeDidChange() {}
    virtual void attach(const ui::Ref<ui::UIScrollView>& scrollView);
    // Runs `changes` in the strip's animation, or at once when `animated` is false.
    static void animate(bool animated, const std::function<void()>& changes);
    // Changes the scroll view's content inset through `edit`.
    void changeContentInset(const std::function<void(ui::EdgeInsets&)>& edit) const;
    enum class PastEdge { None, Top, Bottom };
    // Where the content offset lies past the edges the inset allows now.
    PastEdge scrollViewPastEdge() const;
    // After an inset change, for a scroll view that no finger holds: one
    // that was past an edge rests at the new edge on that side (a bounce
    // aimed at the old edge stops), one now outside the new edges comes
    // back inside.
    void settleScrollView(PastEdge before) const;
    void forgetTimeLabel();
    bool ignoresScrolling() const;
    ui::UIScrollView* attachedScrollView() const { return scrollView_.lock().get(); }

    RefreshState state_ = RefreshState::Normal;
    ui::EdgeInsets initInset_;
    // Set while a failed refresh ends.
    bool failed_ = false;

private:
    void contentOffsetDidChange();
    void finishRefreshing();

    ui::Weak<ui::UIScrollView> scrollView_;
    std::unique_ptr<ui::UIScrollViewObservation> offsetObservation_;
    ui::Ref<ui::UILabel> lastUpdateTimeLabel_;
    ui::Ref<ui::UILabel> statusLabel_;
    ui::Ref<ui::UIImageView> arrowImage_;
    ui::Ref<ui::UIActivityIndicatorView> activityView_;
    ui::Weak<RefreshBaseViewDelegate> delegate_;
    BeginRefreshingBlock beginRefreshingBlock_;
    StateChangeBlock refreshStateChangeBlock_;
    EndStateChangeBlock endStateChangeBlock_;
    bool hasInitInset_ = false;
};

} // namespace tov
