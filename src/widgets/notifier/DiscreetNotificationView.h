// A small rounded tab of 30 points that slides in from the top or bottom
// edge of a view, with a text and an optional activity indicator. Changing
// its content while it shows runs hide, change, show; changes that arrive
// meanwhile are merged and applied in the next such cycle.
#pragma once

#include "uikit/UIView.h"

#include <optional>
#include <string>

namespace tov::dispatch {
class Timer;
}
namespace tov::ui {
class UIActivityIndicatorView;
class UILabel;
} // namespace tov::ui

namespace tov {

enum class DiscreetNotificationPresentationMode : std::int32_t { Top = 0, Bottom = 1 };

class DiscreetNotificationView : public ui::UIView {
    TOV_UI_CLASS(DiscreetNotificationView, UIView)
public:
    static constexpr double kHeight = 30;
    static constexpr double kSideMargin = 25;
    static constexpr double kSpacing = 5;
    static constexpr double kIndicatorTop = 5;
    static constexpr double kEdgeDistance = 15;
    static constexpr double kCurveWidth = 25;
    static constexpr double kAnimationDuration = 0.2; // the default of named animations

    // A notice that joins `view` at once, hidden off its edge.
    static fd::Ref<DiscreetNotificationView> initWithText(std::string text, bool showActivity,
                                              DiscreetNotificationPresentationMode mode, ui::UIView* view);
    static fd::Ref<DiscreetNotificationView> initWithText(std::string text, ui::UIView* view)
    {
        return initWithText(std::move(text), false, DiscreetNotificationPresentationMode::Top, view);
    }
    // A toast: a notice in `view` that slides in at once, hides itself
    // (animated) `seconds` later and then leaves the view.
    static void toast(std::string text, ui::UIView& view, bool showActivity, bool atBottom, double seconds);
    DiscreetNotificationView();
    ~DiscreetNotificationView() override;

    ui::UIView* view() const { return superview(); }
    void setView(ui::UIView* view);
    std::string textLabel() const;
    void setTextLabel(std::string text);
    bool showActivity() const { return activityIndicator_ != nullptr; }
    void setShowActivity(bool show);
    void setTextLabel(std::string text, bool animated);
    void setShowActivity(bool show, bool animated);
    void setTextLabel(std::string text, bool show, bool animated);
    DiscreetNotificationPresentationMode presentationMode() const { return mode_; }
    void setPresentationMode(DiscreetNotificationPresentationMode mode);
    bool isAnimating() const { return animating_; }
    bool isShowing() const;
    ui::Point showingCenter() const;
    ui::Point hidingCenter() const;
    ui::UILabel& label();
    ui::UIActivityIndicatorView* activityIndicator() const { return activityIndicator_.get(); }
    // A point kept for callers; the notice does not use it.
    ui::Point point() const { return point_; }
    void setPoint(ui::Point point) { point_ = point; }
    // The changes waiting for the next hide-and-show cycle.
    const std::optional<std::string>& pendingText() const { return pendingText_; }
    const std::optional<bool>& pendingActivity() const { return pendingActivity_; }

    void show(bool animated);
    void hide(bool animated);
    void show(bool animated, const std::string& name);
    void hide(bool animated, const std::string& name);
    void showAnimated() { show(true); }
    void hideAnimated() { hide(true); }
    void hideAnimatedAfter(double seconds);
    void showAndDismissAfter(double seconds);
    void showAndDismissAutomaticallyAnimated() { showAndDismissAfter(1.0); }

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;
    void willMoveToSuperview(ui::UIView* superview) override;
    void placeOnGrid();

private:
    void showOrHide(bool hide, bool animated, const std::string& name);
    void changeAnimated(std::optional<std::string> text, std::optional<bool> activity);
    void animationDidStop(const std::string& name);
    void cancelDelayedHide();

    fd::Ref<ui::UILabel> label_;
    fd::Ref<ui::UIActivityIndicatorView> activityIndicator_;
    DiscreetNotificationPresentationMode mode_ = DiscreetNotificationPresentationMode::Top;
    std::optional<std::string> pendingText_;
    std::optional<bool> pendingActivity_;
    fd::Ref<dispatch::Timer> delayedHide_;
    ui::Point point_;
    bool animating_ = false;
    bool leavesWhenHidden_ = false; // a toast
};

} // namespace tov
