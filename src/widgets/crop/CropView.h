// The crop editor: a picture in a zooming scroll view (up to 20x) under the
// crop rectangle, dimmed outside it. The picture pans, zooms and turns with
// two fingers; the rectangle's drags stay on the picture, and after each
// drag the chosen area is magnified to fill the editing area. The scroll
// view's frame is the settled crop rectangle; the result is that area of
// the turned picture, in the picture's own points.
#pragma once

#include "uikit/UIScrollView.h"
#include "widgets/crop/CropRectView.h"
#include "widgets/crop/RotationGestureRecognizer.h"

namespace tov::ui {
class UIImageView;
}

namespace tov {

// The status bar's orientation, numbered as the phone numbers it (0: not seen yet).
enum class CropInterfaceOrientation : std::int32_t {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

class CropView : public ui::UIView,
                 public ui::UIScrollViewDelegate,
                 public ui::UIGestureRecognizerDelegate,
                 public CropRectViewDelegate {
    TOV_UI_CLASS(CropView, UIView)
public:
    static constexpr double kMaximumZoomScale = 20;
    static constexpr double kEdgeSlack = 5;
    static constexpr double kZoomDuration = 0.25;
    static constexpr double kAutomaticZoomDuration = 1.0;

    // The scroll view, the recogniser and the rectangle need the view as
    // their delegate: make it through here.
    static fd::Ref<CropView> initWithFrame(const ui::Rect& frame);
    explicit CropView(const ui::Rect& frame);

    const fd::Ref<gfx::Image>& image() const { return image_; }
    // Drops the picture's views; the next layout builds them for the new one.
    void setImage(fd::Ref<gfx::Image> image);
    bool keepingCropAspectRatio() const { return keepingCropAspectRatio_; }
    void setKeepingCropAspectRatio(bool keeping);
    // Width over height of the crop rectangle.
    double cropAspectRatio() const;
    // Keeps the rectangle's orientation unless the picture is too small for it.
    void setCropAspectRatio(double ratio);
    ui::Rect cropRect() const;
    void setCropRect(const ui::Rect& rect) { zoomToCropRect(rect); }
    ui::AffineTransform rotation() const;
    double rotationAngle() const;
    void setRotationAngle(double angle);
    // With snap, to the nearest quarter turn.
    void setRotationAngle(double angle, bool snap);
    // The crop rectangle in the picture's points (zero without a picture).
    ui::Rect zoomedCropRect() const;
    // The turned picture cut to the rectangle; none without a picture.
    fd::Ref<gfx::Image> croppedImage() const;
    bool userHasModifiedCropArea() const;

    ui::UIScrollView& scrollView() const { return *scrollView_; }
    ui::UIView* zoomingView() const { return zoomingView_.get(); }
    ui::UIImageView* imageView() const { return imageView_.get(); }
    CropRectView& cropRectView() const { return *cropRectView_; }
    ui::UIView& topOverlayView() const { return *overlays_[0]; }
    ui::UIView& leftOverlayView() const { return *overlays_[1]; }
    ui::UIView& rightOverlayView() const { return *overlays_[2]; }
    ui::UIView& bottomOverlayView() const { return *overlays_[3]; }
    const ui::Rect& insetRect() const { return insetRect_; }
    void setInsetRect(const ui::Rect& rect) { insetRect_ = rect; }
    const ui::Rect& editingRect() const { return editingRect_; }
    void setEditingRect(const ui::Rect& rect) { editingRect_ = rect; }
    bool isResizing() const { return resizing_; }
    void setResizing(bool resizing) { resizing_ = resizing; }
    CropInterfaceOrientation interfaceOrientation() const { return interfaceOrientation_; }
    void setInterfaceOrientation(CropInterfaceOrientation o) { interfaceOrientation_ = o; }

    void layoutSubviews() override;
    void setupImageView();
    void layoutCropRectViewWithCropRect(const ui::Rect& rect);
    void layoutOverlayViewsWithCropRect(const ui::Rect& rect);
    ui::Rect cappedCropRectInImageRectWithCropRectView(const CropRectView& view) const;
    void automaticZoomIfEdgeTouched(const ui::Rect& rect);
    void zoomToCropRect(const ui::Rect& rect);
    ui::UIView* hitTest(ui::Point point, const ui::UIEvent* event) override;

    void cropRectViewDidBeginEditing(CropRectView& view) override;
    void cropRectViewEditingChanged(CropRectView& view) override;
    void cropRectViewDidEndEditing(CropRectView& view) override;

    ui::UIView* viewForZoomingInScrollView(ui::UIScrollView& scrollView) override;
    void scrollViewWillEndDragging(ui::UIScrollView& scrollView, ui::Point velocity,
                                   ui::Point& targetContentOffset) override;

    void handleRotation(RotationGestureRecognizer& recognizer);
    bool gestureRecognizerShouldRecognizeSimultaneously(ui::UIGestureRecognizer& a,
                                                        ui::UIGestureRecognizer& b) override;

protected:
    // Makes the new view the delegate of its scroll view, recogniser and rectangle.
    static void adopt(const fd::Ref<CropView>& view);
    // The status bar's orientation: the program's screen never turns.
    virtual CropInterfaceOrientation statusBarOrientation() const { return CropInterfaceOrientation::Portrait; }

private:
    static bool isPortrait(CropInterfaceOrientation o);
    // The picture's size fitted into `insetRect`, centred.
    ui::Rect fittedImageRect() const;

    fd::Ref<gfx::Image> image_;
    fd::Ref<ui::UIScrollView> scrollView_;
    fd::Ref<ui::UIView> zoomingView_;
    fd::Ref<ui::UIImageView> imageView_;
    fd::Ref<CropRectView> cropRectView_;
    fd::Ref<ui::UIView> overlays_[4];
    fd::Ref<RotationGestureRecognizer> rotationRecognizer_;
    ui::Rect insetRect_;
    ui::Rect editingRect_;
    CropInterfaceOrientation interfaceOrientation_ = CropInterfaceOrientation::Unknown;
    bool keepingCropAspectRatio_ = false;
    bool resizing_ = false;
};

} // namespace tov
