// A horizontal paging view of full-size pages with a page control under
// them. Pages come from a data source on demand, the current one and its
// two neighbours, and stay once loaded.
#pragma once

#include "uikit/UIPageControl.h"
#include "uikit/UIScrollView.h"

#include <vector>

namespace tov {

class PagePhotosDataSource {
public:
    virtual ~PagePhotosDataSource() = default;
    virtual int numberOfPages() = 0;
    // The page's view; null when the source has none.
    virtual fd::Ref<ui::UIView> imageAtIndex(int page) = 0;
    // A deceleration ended on the page just reached a second time in a row.
    virtual void endScroll() {}
    // The page being left, before the page control moves.
    virtual void pageChange(int page) { (void)page; }
};

class PagePhotosView : public ui::UIView, public ui::UIScrollViewDelegate {
    TOV_UI_CLASS(PagePhotosView, UIView)
public:
    // Held weakly: the data source usually owns the view.
    static fd::Ref<PagePhotosView> initWithFrame(const ui::Rect& frame, fd::Weak<PagePhotosDataSource> dataSource);
    PagePhotosView(const ui::Rect& frame, fd::Weak<PagePhotosDataSource> dataSource);

    ui::UIScrollView& scrollView() const { return *scrollView_; }
    ui::UIPageControl& pageControl() const { return *pageControl_; }
    PagePhotosDataSource* dataSource() const { return dataSource_.lock().get(); }
    // One slot per page: the loaded page view, or null.
    const std::vector<fd::Ref<ui::UIView>>& imageViews() const { return imageViews_; }
    bool pageControlUsed() const { return pageControlUsed_; }

    void turnToPage(unsigned page);
    // The page control's action.
    void changePage(ui::UIControl& sender);

    // UIScrollViewDelegate
    void scrollViewDidScroll(ui::UIScrollView& scrollView) override;
    void scrollViewWillBeginDragging(ui::UIScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::UIScrollView& scrollView) override;

private:
    void setUp();
    void loadScrollViewWithPage(int page);
    void showPage(int page);

    fd::Ref<ui::UIScrollView> scrollView_;
    fd::Ref<ui::UIPageControl> pageControl_;
    fd::Weak<PagePhotosDataSource> dataSource_;
    std::vector<fd::Ref<ui::UIView>> imageViews_;
    bool pageControlUsed_ = false;
    // Counts decelerations that end on the same page, for endScroll.
    int endCounter_ = 0;
};

} // namespace tov
