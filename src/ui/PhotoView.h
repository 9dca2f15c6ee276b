// One page of the photo browser: a zoomable picture that opens from its
// thumbnail, loads the full picture with a ring, zooms on a double tap and
// flies back onto the thumbnail on a single tap.
#pragma once

#include "ui/BrowserPhoto.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScrollView.h"

namespace tov {

class PhotoView;
class PhotoLoadingView;

class PhotoViewDelegate {
public:
    virtual ~PhotoViewDelegate() = default;
    virtual void photoViewImageFinishLoad(PhotoView& view) { (void)view; }
    virtual void photoViewSingleTap(PhotoView& view) { (void)view; }
    virtual void photoViewDidEndZoom(PhotoView& view) { (void)view; }
};

class PhotoView : public ui::UIScrollView, public ui::UIScrollViewDelegate, public ui::UIGestureRecognizerDelegate {
    TOV_UI_CLASS(PhotoView, UIScrollView)
public:
    static fd::Ref<PhotoView> make();
    PhotoView();
    ~PhotoView() override;

    const fd::Ref<BrowserPhoto>& photo() const { return photo_; }
    // Shows the photo: opening animation for the first one, else its load.
    void setPhoto(fd::Ref<BrowserPhoto> photo);
    PhotoViewDelegate* photoViewDelegate() const { return delegate_.lock().get(); }
    void setPhotoViewDelegate(fd::Weak<PhotoViewDelegate> delegate) { delegate_ = std::move(delegate); }

    ui::UIImageView& imageView() const { return *imageView_; }
    PhotoLoadingView& loadingView() const { return *loadingView_; }
    // Lets go of the picture and its load (a page put aside for reuse).
    void clear();

    // UIScrollViewDelegate
    ui::UIView* viewForZoomingInScrollView(ui::UIScrollView& scrollView) override;
    void scrollViewDidZoom(ui::UIScrollView& scrollView) override;
    // UIGestureRecognizerDelegate
    bool gestureRecognizerShouldRecognizeSimultaneously(ui::UIGestureRecognizer& a,
                                                        ui::UIGestureRecognizer& b) override;

private:
    void setUp();
    void showImage();
    void photoStartLoad();
    void photoDidFinishLoadWithImage(const fd::Ref<gfx::Image>& image);
    void adjustFrame();
    void handleSingleTap(ui::UIGestureRecognizer& recognizer);
    void handleDoubleTap(ui::UIGestureRecognizer& recognizer);
    void hide();
    void reset();
    ui::Rect thumbnailRect() const;
    void placeImageView(const ui::Rect& frame);

    fd::Ref<BrowserPhoto> photo_;
    fd::Weak<PhotoViewDelegate> delegate_;
    fd::Ref<ui::UIImageView> imageView_;
    fd::Ref<PhotoLoadingView> loadingView_;
    fd::Weak<ui::UIGestureRecognizer> singleTapRecognizer_;
    fd::Weak<ui::UIGestureRecognizer> doubleTapRecognizer_;
    bool doubleTap_ = false;
};

} // namespace tov
