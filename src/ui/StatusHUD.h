// The process-wide status overlay: one rounded dark box in the middle of
// the screen (above the keyboard when it shows) with a spinner, a progress
// ring or an image, an optional text below, over an optional mask. Screens
// use it for short toasts through the class methods. Main thread only; the
// fade-out timer runs in the common modes, so it fires while a list scrolls,
// and never outlives the overlay it would dismiss.
//
// The box is placed for portrait only and listens for no orientation
// change: the emulated device never rotates. It sets accessibility labels
// but posts no screen-changed or announcement notifications, since there is
// no accessibility layer to hear them.
#pragma once

#include "graphics/Font.h"
#include "uikit/UIView.h"

namespace tov::dispatch {
class Timer;
}

namespace tov::fd {
struct Notification;
}

namespace tov::ui {
class UIActivityIndicatorView;
class UIButton;
class UIImageView;
class UILabel;
class CAShapeLayer;
} // namespace tov::ui

namespace tov {

// What the overlay does with the screen under it.
enum class StatusHUDMaskType : unsigned { None = 1, Clear = 2, Black = 3, Gradient = 4 };

inline constexpr const char* kStatusHUDDidReceiveTouchEventNotification = "StatusHUDDidReceiveTouchEventNotification";
inline constexpr const char* kStatusHUDWillDisappearNotification = "StatusHUDWillDisappearNotification";
inline constexpr const char* kStatusHUDDidDisappearNotification = "StatusHUDDidDisappearNotification";
inline constexpr const char* kStatusHUDStatusUserInfoKey = "StatusHUDStatusUserInfoKey";

// The look shared by every showing unless the view sets its own. Without
// images the success and error icons are the ones drawn in code (no files).
struct StatusHUDAppearance {
    std::optional<ui::Color> hudBackgroundColor;
    std::optional<ui::Color> hudForegroundColor;
    std::optional<ui::Color> hudStatusShadowColor;
    std::optional<gfx::Font> hudFont;
    fd::Ref<gfx::Image> hudSuccessImage;
    fd::Ref<gfx::Image> hudErrorImage;
};

class StatusHUD : public ui::UIView {
    TOV_UI_CLASS(StatusHUD, UIView)
public:
    static StatusHUD& sharedView();
    static StatusHUDAppearance& appearance();

    static void show();
    static void showWithStatus(std::string_view status);
    static void showWithMaskType(StatusHUDMaskType mask);
    static void showWithStatusType(std::string_view status, StatusHUDMaskType mask);
    static void showProgress(float progress);
    static void showProgressStatus(float progress, std::string_view status);
    static void showProgressStatusType(float progress, std::string_view status, StatusHUDMaskType mask);
    static void setStatus(std::string_view status);
    static void showSuccessWithStatus(std::string_view status);
    static void showErrorWithStatus(std::string_view status);
    static void showImage(fd::Ref<gfx::Image> image, std::string_view status);
    static void popActivity();
    static void dismiss();
    static bool isVisible();

    explicit StatusHUD(const ui::Rect& frame);
    ~StatusHUD() override;

    // ---- instance operations ------------------------------------------------------
    // A progress below 0 shows the spinner.
    void showProgress(float progress, std::optional<std::string> status, StatusHUDMaskType mask);
    void showImage(fd::Ref<gfx::Image> image, std::optional<std::string> status, double duration);
    void dismissNow();
    void setStatusText(std::optional<std::string> status);
    void updatePosition();
    // Places the box above the keyboard (a keyboard notification or none).
    void positionHUD(const fd::Notification* notification);
    void moveToPoint(ui::Point point, double angle);
    // How long a toast of that text stays: 0.06 s per UTF-16 unit plus 0.3, at most 5.
    static double displayDurationForString(const std::optional<std::string>& text);
    // The height of the keyboard on the screen now, or 0.
    static double visibleKeyboardHeight();
    void overlayViewDidReceiveTouchEvent();
    void cancelRingLayerAnimation();

    // ---- state ------------------------------------------------------------------------
    ui::UIButton& overlayView();
    ui::UIView& hudView();
    ui::UILabel& stringLabel();
    ui::UIImageView& imageView();
    ui::UIActivityIndicatorView& spinnerView();
    // Null until a ring shows.
    ui::CAShapeLayer* ringLayer() const { return ring_.get(); }
    ui::CAShapeLayer* backgroundRingLayer() const { return backgroundRing_.get(); }
    const fd::Ref<dispatch::Timer>& fadeOutTimer() const { return fadeOutTimer_; }
    void setFadeOutTimer(fd::Ref<dispatch::Timer> timer);
    StatusHUDMaskType maskType() const { return mask_; }
    float progress() const { return progress_; }
    unsigned activityCount() const { return activityCount_; }
    // Whether the overlay and the box exist now (they go after each fade-out).
    bool hasOverlay() const { return overlay_ != nullptr; }

    // ---- appearance (own value, else the shared one, else the default) ----------------------
    ui::Color hudBackgroundColor() const;
    void setHudBackgroundColor(std::optional<ui::Color> colour) { own_.hudBackgroundColor = std::move(colour); }
    ui::Color hudForegroundColor() const;
    void setHudForegroundColor(std::optional<ui::Color> colour) { own_.hudForegroundColor = std::move(colour); }
    ui::Color hudStatusShadowColor() const;
    void setHudStatusShadowColor(std::optional<ui::Color> colour) { own_.hudStatusShadowColor = std::move(colour); }
    gfx::Font hudFont() const;
    void setHudFont(std::optional<gfx::Font> font) { own_.hudFont = std::move(font); }
    fd::Ref<gfx::Image> hudSuccessImage() const;
    void setHudSuccessImage(fd::Ref<gfx::Image> image) { own_.hudSuccessImage = std::move(image); }
    fd::Ref<gfx::Image> hudErrorImage() const;
    void setHudErrorImage(fd::Ref<gfx::Image> image) { own_.hudErrorImage = std::move(image); }

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;
    // For a fresh application in tests: takes everything away without notifications.
    void reset();

private:
    void registerNotifications();
    void unregisterNotifications();
    fd::Ref<ui::CAShapeLayer> makeRing(ui::Point centre, double radius, double lineWidth, const ui::Color& colour);
    void showRing(ui::Point centre);
    void adoptSubviews();

    StatusHUDAppearance own_;
    fd::Ref<ui::UIButton> overlay_;
    fd::Ref<ui::UIView> hud_;
    fd::Ref<ui::UILabel> label_;
    fd::Ref<ui::UIImageView> image_;
    fd::Ref<ui::UIActivityIndicatorView> spinner_;
    fd::Ref<ui::CAShapeLayer> ring_;
    fd::Ref<ui::CAShapeLayer> backgroundRing_;
    fd::Ref<dispatch::Timer> fadeOutTimer_;
    std::vector<std::uint64_t> observers_;
    StatusHUDMaskType mask_ = StatusHUDMaskType::None;
    float progress_ = -1;
    unsigned activityCount_ = 0;
    // Counts showings, so that the end of an old fade-out leaves a new showing alone.
    unsigned generation_ = 0;
};

} // namespace tov
