// The full-screen photo browser: black, horizontally paged, one zoomable
// page per photo, opened from the tapped thumbnail and closed onto it with
// a single tap; a toolbar shows "n / m" and saves the current photo.
//
// Use: photos with their URL and thumbnail view, setCurrentPhotoIndex with
// the tapped one, then setPhotos, then show. Only the pages in view exist
// (plus at most two put aside for reuse); the neighbours of a page shown
// are preloaded into the image cache. A photo keeps its picture only while
// it is on screen or next to it, so that at most the shown pages and their
// neighbours hold decoded pictures.
#pragma once

#include "ui/BrowserPhoto.h"
#include "ui/PhotoToolbar.h"
#include "ui/PhotoView.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIViewController.h"

#include <vector>

namespace tov {

class PhotoBrowserDelegate {
public:
    virtual ~PhotoBrowserDelegate() = default;
    // The browser is closing: thumbnails may be shown again.
    virtual void CellPhotoImageReload() {}
};

class PhotoBrowser : public ui::UIViewController,
                     public PhotoViewDelegate,
                     public PhotoToolbarDelegate,
                     public ui::UIScrollViewDelegate {
public:
    static constexpr int kPageTagBase = 1000;

    PhotoBrowser();
    ~PhotoBrowser() override;

    PhotoBrowserDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<PhotoBrowserDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<fd::Ref<BrowserPhoto>>& photos() const { return photos_; }
    void setPhotos(std::vector<fd::Ref<BrowserPhoto>> photos);
    unsigned currentPhotoIndex() const { return currentPhotoIndex_; }
    void setCurrentPhotoIndex(unsigned index);
    // Over the key window; nothing without photos.
    void show();

    // The pages in view and those put aside.
    const std::vector<fd::Ref<PhotoView>>& visiblePhotoViews() const { return visible_; }
    const std::vector<fd::Ref<PhotoView>>& reusablePhotoViews() const { return reusable_; }
    ui::UIScrollView* photoScrollView() const { return scrollView_.get(); }
    PhotoToolbar* toolbar() const { return toolbar_.get(); }

    void loadView() override;
    void viewDidLoad() override;

    // PhotoViewDelegate
    void photoViewImageFinishLoad(PhotoView& view) override;
    void photoViewSingleTap(PhotoView& view) override;
    void photoViewDidEndZoom(PhotoView& view) override;
    // UIScrollViewDelegate
    void scrollViewDidScroll(ui::UIScrollView& scrollView) override;

    TOV_OBJECT(PhotoBrowser, ui::UIViewController)

private:
    void showPhotos();
    void showPhotoViewAtIndex(int index);
    bool isShowingPhotoViewAtIndex(int index) const;
    void loadImageNearIndex(int index);
    void updateTollbarState();
    void releaseFarImages(int first, int last);

    fd::Weak<PhotoBrowserDelegate> delegate_;
    std::vector<fd::Ref<BrowserPhoto>> photos_;
    unsigned currentPhotoIndex_ = 0;
    fd::Ref<ui::UIScrollView> scrollView_;
    std::vector<fd::Ref<PhotoView>> visible_;
    std::vector<fd::Ref<PhotoView>> reusable_;
    fd::Ref<PhotoToolbar> toolbar_;
    // Keeps the browser while it shows when the window has no root controller to hold it.
    fd::Ref<PhotoBrowser> keepAlive_;
    bool statusBarHidden_ = false;
};

} // namespace tov
