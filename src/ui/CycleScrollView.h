// An endless paging view: three page views (previous, current, next) side
// by side, the middle one shown; scrolling past either neighbour makes it
// the current page and asks the data source for the three again.
#pragma once

#include "uikit/UIPageControl.h"
#include "uikit/UIScrollView.h"

#include <vector>

namespace tov {

class CycleScrollView;

class CycleScrollViewDatasource {
public:
    virtual ~CycleScrollViewDatasource() = default;
    virtual int numberOfPages() = 0;
    // The page's view; null when the source has none.
    virtual fd::Ref<ui::UIView> pageAtIndex(int page) = 0;
};

class CycleScrollViewDelegate {
public:
    virtual ~CycleScrollViewDelegate() = default;
    virtual void didClickPage(CycleScrollView& view, int page) { (void)view, (void)page; }
};

class CycleScrollView : public ui::UIView, public ui::UIScrollViewDelegate {
    TOV_UI_CLASS(CycleScrollView, UIView)
public:
    static fd::Ref<CycleScrollView> initWithFrame(const ui::Rect& frame);
    explicit CycleScrollView(const ui::Rect& frame);

    ui::UIScrollView& scrollView() const { return *scrollView_; }
    ui::UIPageControl& pageControl() const { return *pageControl_; }
    CycleScrollViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<CycleScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    CycleScrollViewDatasource* datasource() const { return datasource_.lock().get(); }
    // Stores the data source and reloads.
    void setDataource(fd::Weak<CycleScrollViewDatasource> datasource);
    int totalPages() const { return totalPages_; }
    int currentPage() const { return curPage_; }
    // The page views on show: previous, current, next.
    const std::vector<fd::Ref<ui::UIView>>& curViews() const { return curViews_; }

    void reloadData();
    // Puts `view` in place of the current page's view when `page` is the current page.
    void setViewContent(const fd::Ref<ui::UIView>& view, int page);

    // UIScrollViewDelegate
    void scrollViewDidScroll(ui::UIScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::UIScrollView& scrollView) override;

private:
    void setUp();
    void loadData();
    void placeViews();
    int validPageValue(int value) const;
    void handleTap(ui::UIGestureRecognizer& recognizer);

    fd::Ref<ui::UIScrollView> scrollView_;
    fd::Ref<ui::UIPageControl> pageControl_;
    fd::Weak<CycleScrollViewDelegate> delegate_;
    fd::Weak<CycleScrollViewDatasource> datasource_;
    std::vector<fd::Ref<ui::UIView>> curViews_;
    int totalPages_ = 0;
    int curPage_ = 0;
};

} // namespace tov
