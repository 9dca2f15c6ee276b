// A full-screen zoomable view of one picture: a small image at once, the
// full picture from the file cache or its loader, fitted and centred;
// pinch between 0.1 and 10, a double tap zooms to 2.5 towards the corner
// tapped, a single tap goes to the owner, a long press offers a sheet.
#pragma once

#include "uikit/UIActionSheet.h"
#include "uikit/UIImageView.h"
#include "uikit/UIScrollView.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::ui {
class UIActivityIndicatorView;
class UILongPressGestureRecognizer;
class UIViewController;
} // namespace tov::ui

namespace tov {

class QMImageScroller : public ui::UIScrollView, public ui::UIScrollViewDelegate, public ui::UIActionSheetDelegate {
    TOV_UI_CLASS(QMImageScroller, UIScrollView)
public:
    static constexpr double kMinimumZoom = 0.1;
    static constexpr double kMaximumZoom = 10.0;
    static constexpr double kDoubleTapZoom = 2.5;
    static constexpr const char* kSaveButtonTitle = "保存到手机";
    // The corners a double tap aims at (the sixth of each side nearest to it).
    enum Region { RegionNone = 0, TopLeft = 1, BottomLeft = 2, TopRight = 3, BottomRight = 4, Middle = 5 };

    static fd::Ref<QMImageScroller> initWithFrame(const ui::Rect& frame);
    static fd::Ref<QMImageScroller> initWithImage(fd::Ref<gfx::Image> image, const ui::Rect& frame);
    explicit QMImageScroller(const ui::Rect& frame);
    ~QMImageScroller() override;

    // Shows the picture fitted and lets the image view take touches.
    void setImage(fd::Ref<gfx::Image> image);
    // The full picture of the URL: at once from the file cache, else the
    // small image with a spinner while it loads.
    void setImageWithURL(const std::string& url, fd::Ref<gfx::Image> smallImage = nullptr);
    void setImageWithURL(const std::string& url, const fd::Ref<ui::UIImageView>& smallImageView);
    // Fits the picture in the frame (never enlarged) and centres it.
    void setImageFrameAndContentSize();
    // Zoom 1.0 again, animated, and fitted anew.
    void reset();

    ui::UIImageView& imageView() const { return *imageView_; }
    bool max() const { return max_; }
    int region() const { return region_; }
    // When set, the long-press sheet offers sharing too.
    ui::UIViewController* controller() const { return controller_.lock().get(); }
    void setController(fd::Weak<ui::UIViewController> controller) { controller_ = std::move(controller); }
    // The single tap's receiver, held weakly, and its action (given the image view).
    fd::Object* target() const { return target_.lock().get(); }
    void setTarget(fd::Weak<fd::Object> target) { target_ = std::move(target); }
    using TapAction = std::function<void(fd::Object& target, ui::UIImageView& imageView)>;
    void setTapOnceAction(TapAction action) { tapOnceAction_ = std::move(action); }
    bool hasTapOnceAction() const { return static_cast<bool>(tapOnceAction_); }
    // The spinner while the full picture loads; null otherwise.
    ui::UIActivityIndicatorView* loadingIndicator() const { return indicator_.get(); }

    // The corner region of a point (in this view's coordinates).
    int getLocationRegion(ui::Point point) const;
    // The album's answer to "保存到手机".
    void didFinishSaving(const std::optional<fd::Error>& error);

    // UIScrollViewDelegate
    ui::UIView* viewForZoomingInScrollView(ui::UIScrollView& scrollView) override;
    void scrollViewWillBeginZooming(ui::UIScrollView& scrollView, ui::UIView* view) override;
    void scrollViewDidZoom(ui::UIScrollView& scrollView) override;
    void scrollViewDidEndZooming(ui::UIScrollView& scrollView, ui::UIView* view, double scale) override;
    // UIActionSheetDelegate
    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override;

private:
    void setUp();
    void imageTapOnceAction(ui::UIGestureRecognizer& recognizer);
    void imageTapTwoAction(ui::UIGestureRecognizer& recognizer);
    void longPressAction(ui::UIGestureRecognizer& recognizer);
    void addLongPress();
    void stopIndicator();
    void fullImageArrived(const fd::Ref<gfx::Image>& image);
    ui::Point centredOffset() const;

    fd::Ref<ui::UIImageView> imageView_;
    fd::Ref<ui::UIActivityIndicatorView> indicator_;
    fd::Ref<ui::UILongPressGestureRecognizer> longPress_;
    fd::Weak<ui::UIViewController> controller_;
    fd::Weak<fd::Object> target_;
    TapAction tapOnceAction_;
    bool max_ = false;
    int region_ = RegionNone;
};

} // namespace tov
