// The older pull-down header: its owner drives it from the scroll view's
// delegate calls (did scroll, did end dragging, finished loading) and it
// asks its own delegate whether a load runs and when the data was last
// updated. No screen uses it.
#pragma once

#include "foundation/Date.h"
#include "uikit/UIView.h"

#include <optional>

namespace tov::ui {
class UIActivityIndicatorView;
class UIImageView;
class UILabel;
class UIScrollView;
} // namespace tov::ui

namespace tov {

enum class PullRefreshState { Pulling = 0, Normal = 1, Loading = 2 };

class PullRefreshTableHeaderView;

class PullRefreshTableHeaderDelegate {
public:
    virtual ~PullRefreshTableHeaderDelegate() = default;
    virtual void pullRefreshTableHeaderDidTriggerRefresh(PullRefreshTableHeaderView&) {}
    virtual void pullRefreshTableHeaderDidTriggerToBottom() {}
    virtual bool pullRefreshTableHeaderDataSourceIsLoading(PullRefreshTableHeaderView&) { return false; }
    // Nothing: the delegate does not say (the time line stays empty).
    virtual std::optional<fd::Date> pullRefreshTableHeaderDataSourceLastUpdated(PullRefreshTableHeaderView&)
    {
        return std::nullopt;
    }
};

inline constexpr const char* kPullRefreshLastRefreshKey = "PullRefreshTableView_LastRefresh";

class PullRefreshTableHeaderView : public ui::UIView {
    TOV_UI_CLASS(PullRefreshTableHeaderView, ui::UIView)
public:
    // The blue arrow and the blue-grey text.
    explicit PullRefreshTableHeaderView(const ui::Rect& frame);
    PullRefreshTableHeaderView(const ui::Rect& frame, ui::Ref<gfx::Image> arrow, const ui::Color& textColor);
    ~PullRefreshTableHeaderView() override;

    PullRefreshTableHeaderDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const ui::Weak<PullRefreshTableHeaderDelegate>& delegate);

    PullRefreshState state() const { return state_; }
    void setState(PullRefreshState state);
    // Asks the delegate for the time and shows it (and keeps it in the defaults).
    void refreshLastUpdatedDate();

    void pullRefreshScrollViewDidScroll(ui::UIScrollView& scrollView);
    void pullRefreshScrollViewDidEndDragging(ui::UIScrollView& scrollView);
    void pullRefreshScrollViewDataSourceDidFinishedLoading(ui::UIScrollView& scrollView);

    ui::UILabel& statusLabel() const { return *statusLabel_; }
    ui::UILabel& lastUpdatedLabel() const { return *lastUpdatedLabel_; }
    ui::UIImageView& arrowImage() const { return *arrowImage_; }
    ui::UIActivityIndicatorView& activityView() const { return *activityView_; }

    // The blue arrow (30 x 55 points), drawn in code.
    static ui::Ref<gfx::Image> blueArrowImage();

private:
    bool isLoading();

    ui::Weak<PullRefreshTableHeaderDelegate> delegate_;
    ui::Ref<ui::UILabel> lastUpdatedLabel_;
    ui::Ref<ui::UILabel> statusLabel_;
    ui::Ref<ui::UIImageView> arrowImage_;
    ui::Ref<ui::UIActivityIndicatorView> activityView_;
    PullRefreshState state_ = PullRefreshState::Normal;
};

} // namespace tov
