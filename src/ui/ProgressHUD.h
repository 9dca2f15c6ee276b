// The progress overlay: covers its host view (modal, unless it only tells
// with a text or an icon, when touches pass to the host), draws a translucent
// rounded box in the middle with an indicator (spinner, pie, ring, bar, a
// custom view or none) above a one-line label and a multi-line details
// label. It can show for the length of a task on a worker thread or a queue,
// with a grace time (short tasks never show it) and a minimum show time (no
// flashing). Class methods find the HUDs of a view and add icon toasts.
//
// Showing, hiding, layout and drawing happen on the main thread. Safe from
// any thread: mode, labelText, detailsLabelText, labelFont, labelColor,
// detailsLabelFont, detailsLabelColor, customView and progress (locked; the
// subviews follow on the main thread) and taskInProgress (atomic). Every
// other property belongs to the main thread. The emulated device stays in
// portrait, so the HUD never rotates itself.
#pragma once

#include "core/hud/HUDPresenter.h"
#include "graphics/Font.h"
#include "uikit/UIView.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace tov::dispatch {
class Queue;
class Timer;
} // namespace tov::dispatch

namespace tov::ui {
class UILabel;
} // namespace tov::ui

namespace tov {

class ProgressHUD;

class ProgressHUDDelegate {
public:
    virtual ~ProgressHUDDelegate() = default;
    virtual void hudWasHidden(ProgressHUD& hud) { (void)hud; }
};

// How the box appears and disappears; every type also fades.
enum class ProgressHUDAnimation : std::int32_t { Fade = 0, Zoom = 1, ZoomIn = 2 };

// Pie or ring of determinate progress (37 x 37 by default).
class RoundProgressView : public ui::UIView {
    TOV_UI_CLASS(RoundProgressView, UIView)
public:
    RoundProgressView();
    explicit RoundProgressView(const ui::Rect& frame);

    float progress() const { return progress_; }
    void setProgress(float progress);
    const ui::Color& progressTintColor() const { return tint_; }
    void setProgressTintColor(const ui::Color& colour);
    const ui::Color& backgroundTintColor() const { return background_; }
    void setBackgroundTintColor(const ui::Color& colour);
    bool isAnnular() const { return annular_; }
    void setAnnular(bool annular);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    float progress_ = 0;
    ui::Color tint_ = ui::Color::white();
    ui::Color background_ = ui::Color::grey(1, 0.1);
    bool annular_ = false;
};

// A rounded bar of determinate progress (120 x 20 by default).
class BarProgressView : public ui::UIView {
    TOV_UI_CLASS(BarProgressView, UIView)
public:
    BarProgressView();
    explicit BarProgressView(const ui::Rect& frame);

    float progress() const { return progress_; }
    void setProgress(float progress);
    const ui::Color& lineColor() const { return line_; }
    void setLineColor(const ui::Color& colour);
    const ui::Color& progressRemainingColor() const { return remaining_; }
    void setProgressRemainingColor(const ui::Color& colour);
    const ui::Color& progressColor() const { return done_; }
    void setProgressColor(const ui::Color& colour);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    float progress_ = 0;
    ui::Color line_ = ui::Color::white();
    ui::Color remaining_ = ui::Color::clear();
    ui::Color done_ = ui::Color::white();
};

class ProgressHUD : public ui::UIView {
    TOV_UI_CLASS(ProgressHUD, UIView)
public:
    // ---- class operations -----------------------------------------------------------
    // A new HUD over the view, added on top of its subviews and shown.
    static fd::Ref<ProgressHUD> showHUDAddedTo(ui::UIView& view, bool animated);
    // Hides (and removes) the topmost HUD of the view; false when there is none.
    static bool hideHUDForView(ui::UIView& view, bool animated);
    // Hides (and removes) every HUD of the view; how many there were.
    static std::size_t hideAllHUDsForView(ui::UIView& view, bool animated);
    // The topmost HUD among the view's subviews, or null.
    static ProgressHUD* HUDForView(const ui::UIView& view);
    static std::vector<fd::Ref<ProgressHUD>> allHUDsForView(const ui::UIView& view);
    // Icon toasts over the view (the key window when null) for 0.7 s, or the
    // given seconds; the icon is the named picture "error.png" or "success.png".
    static fd::Ref<ProgressHUD> show(std::string_view text, std::string_view icon, ui::UIView* view);
    static fd::Ref<ProgressHUD> show(std::string_view text, std::string_view icon, ui::UIView* view, double seconds);
    static fd::Ref<ProgressHUD> showError(std::string_view text, ui::UIView* view = nullptr);
    // A success stays a text message's 2 s.
    static fd::Ref<ProgressHUD> showSuccess(std::string_view text, ui::UIView* view = nullptr);
    // A dimmed spinner with the text that stays until the caller hides it.
    static fd::Ref<ProgressHUD> showMessag(std::string_view text, ui::UIView* view = nullptr);

    // ---- creation -------------------------------------------------------------------
    ProgressHUD();
    explicit ProgressHUD(const ui::Rect& frame);
    ~ProgressHUD() override;
    // Sized to the view's bounds (zero without a view); not yet added.
    static fd::Ref<ProgressHUD> initWithView(const ui::UIView* view);
    static fd::Ref<ProgressHUD> initWithWindow(const ui::UIView* window) { return initWithView(window); }

    // ---- showing and hiding ------------------------------------------------------------
    void show(bool animated);
    void hide(bool animated);
    // hide() on the current run loop after the delay.
    void hide(bool animated, double delay);
    // Runs the work on a new worker thread and shows the HUD until it returns.
    void showWhileExecuting(std::function<void()> work, bool animated);
    // Runs the block on the queue (the default global queue when null) and
    // shows the HUD until it returns; `completion` runs once it is hidden.
    void showAnimated(bool animated, std::function<void()> block, std::function<void()> completion = {},
                      fd::Ref<dispatch::Queue> queue = nullptr);

    // ---- properties --------------------------------------------------------------------
    HUDMode mode() const;
    void setMode(HUDMode mode);
    ProgressHUDAnimation animationType() const { return animationType_; }
    void setAnimationType(ProgressHUDAnimation type) { animationType_ = type; }
    ProgressHUDDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const fd::Weak<ProgressHUDDelegate>& delegate) { delegate_ = delegate; }
    std::optional<std::string> labelText() const;
    void setLabelText(std::optional<std::string> text);
    std::optional<std::string> detailsLabelText() const;
    void setDetailsLabelText(std::optional<std::string> text);
    gfx::Font labelFont() const;
    void setLabelFont(const gfx::Font& font);
    ui::Color labelColor() const;
    void setLabelColor(const ui::Color& colour);
    gfx::Font detailsLabelFont() const;
    void setDetailsLabelFont(const gfx::Font& font);
    ui::Color detailsLabelColor() const;
    void setDetailsLabelColor(const ui::Color& colour);
    fd::Ref<ui::UIView> customView() const;
    void setCustomView(fd::Ref<ui::UIView> view);
    float progress() const;
    void setProgress(float progress);

    float opacity() const { return opacity_; }
    void setOpacity(float opacity) { opacity_ = opacity; }
    const std::optional<ui::Color>& color() const { return color_; }
    void setColor(std::optional<ui::Color> colour) { color_ = std::move(colour); }
    float xOffset() const { return xOffset_; }
    void setXOffset(float offset) { xOffset_ = offset; }
    float yOffset() const { return yOffset_; }
    void setYOffset(float offset) { yOffset_ = offset; }
    float margin() const { return margin_; }
    void setMargin(float margin) { margin_ = margin; }
    float cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(float radius) { cornerRadius_ = radius; }
    bool dimBackground() const { return dimBackground_; }
    void setDimBackground(bool dim) { dimBackground_ = dim; }
    float graceTime() const { return graceTime_; }
    void setGraceTime(float seconds) { graceTime_ = seconds; }
    float minShowTime() const { return minShowTime_; }
    void setMinShowTime(float seconds) { minShowTime_ = seconds; }
    bool taskInProgress() const { return taskInProgress_; }
    void setTaskInProgress(bool running) { taskInProgress_ = running; }
    bool removeFromSuperViewOnHide() const { return removeOnHide_; }
    void setRemoveFromSuperViewOnHide(bool remove) { removeOnHide_ = remove; }
    ui::Size minSize() const { return minSize_; }
    void setMinSize(ui::Size size) { minSize_ = size; }
    bool isSquare() const { return square_; }
    void setSquare(bool square) { square_ = square; }
    const std::function<void()>& completionBlock() const { return completion_; }
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }
    bool hasCompletionBlock() const { return static_cast<bool>(completion_); }

    // Read-only: the HUD keeps these in step with its mode and showing, and
    // one set from outside would leave its timers and layout behind.
    const fd::Ref<ui::UIView>& indicator() const { return indicator_; }
    const fd::Ref<dispatch::Timer>& graceTimer() const { return graceTimer_; }
    const fd::Ref<dispatch::Timer>& minShowTimer() const { return minShowTimer_; }
    // When the HUD became visible (program clock), while it is.
    std::optional<double> showStarted() const { return showStarted_; }
    // The box size of the last layout.
    ui::Size size() const { return size_; }
    ui::UILabel& label() const { return *label_; }
    ui::UILabel& detailsLabel() const { return *details_; }

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;
    void didMoveToSuperview() override;
    ui::UIView* hitTest(ui::Point point, const ui::UIEvent* event) override;

private:
    enum class Change { Mode, Label, Details, Progress };
    // Whether the HUD takes the touches on its host: one that only tells (a
    // text or an icon toast) lets them through; one that shows progress,
    // runs a task or dims the host is modal.
    bool blocksInput() const;
    void changed(Change change);
    void apply(Change change);
    void updateIndicators();
    void showUsingAnimation(bool animated);
    void hideUsingAnimation(bool animated);
    void done();
    void cleanUp();
    ui::AffineTransform scaledTransform(bool appearing) const;

    mutable std::mutex mutex_;
    HUDMode mode_ = HUDMode::Indeterminate;
    std::optional<std::string> labelText_;
    std::optional<std::string> detailsText_;
    gfx::Font labelFont_;
    gfx::Font detailsFont_;
    ui::Color labelColor_ = ui::Color::white();
    ui::Color detailsColor_ = ui::Color::white();
    fd::Ref<ui::UIView> customView_;
    float progress_ = 0;

    ProgressHUDAnimation animationType_ = ProgressHUDAnimation::Fade;
    fd::Weak<ProgressHUDDelegate> delegate_;
    float opacity_ = 0.8f;
    std::optional<ui::Color> color_;
    float xOffset_ = 0;
    float yOffset_ = 0;
    float margin_ = 20;
    float cornerRadius_ = 10;
    bool dimBackground_ = false;
    float graceTime_ = 0;
    float minShowTime_ = 0;
    std::atomic<bool> taskInProgress_ = false;
    bool removeOnHide_ = false;
    ui::Size minSize_;
    bool square_ = false;
    bool useAnimation_ = false;
    std::function<void()> completion_;
    ui::AffineTransform rotationTransform_;

    fd::Ref<ui::UILabel> label_;
    fd::Ref<ui::UILabel> details_;
    fd::Ref<ui::UIView> indicator_;
    fd::Ref<dispatch::Timer> graceTimer_;
    fd::Ref<dispatch::Timer> minShowTimer_;
    std::vector<fd::Ref<dispatch::Timer>> delayedHides_;
    std::optional<double> showStarted_;
    ui::Size size_;
};

} // namespace tov
