// The endless pager: three recycled page views and the wrap-around rule.
#include "ui/CycleScrollView.h"

#include "uikit/UITapGestureRecognizer.h"

#include <cmath>

namespace tov {

using ui::Rect;

// Shows an endless row of pages in a scroll view three pages wide that rests on its middle page.
// When the offset reaches either end, curPage_ moves one step with wrap-around, loadData asks the
// data source for the three pages around it, and placeViews puts the offset back in the middle.
// Creation goes through this factory because setUp hands out references to the finished view.
fd::Ref<CycleScrollView> CycleScrollView::initWithFrame(const Rect& frame)
{
    auto view = fd::make<CycleScrollView>(frame);
    view->setUp();
    return view;
}

CycleScrollView::CycleScrollView(const Rect& frame) : UIView(frame) {}

void CycleScrollView::setUp()
{
    const Rect b = bounds();
    scrollView_ = fd::make<ui::UIScrollView>(b);
    scrollView_->setDelegate(fd::Ref<ui::UIScrollViewDelegate>(ref(), this));
    scrollView_->setContentSize({b.width() * 3, b.height()});
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setContentOffset({b.width(), 0});
    scrollView_->setPagingEnabled(true);
    addSubview(scrollView_);
    // One recogniser for every page: a tap on any of them is a tap on the current page.
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addTarget(std::static_pointer_cast<CycleScrollView>(ref()), &CycleScrollView::handleTap);
    scrollView_->addGestureRecognizer(tap);

    pageControl_ = fd::make<ui::UIPageControl>(Rect{{0, b.height() - 30}, {b.width(), 30}});
    pageControl_->setUserInteractionEnabled(false);
    addSubview(pageControl_);
    curPage_ = 0;
}

void CycleScrollView::setDataource(fd::Weak<CycleScrollViewDatasource> datasource)
{
    datasource_ = std::move(datasource);
    reloadData();
}

void CycleScrollView::reloadData()
{
    CycleScrollViewDatasource* source = datasource();
    totalPages_ = source ? source->numberOfPages() : 0;
    // With no source or no pages, the views already placed stay, and the zero total makes
    // scrollViewDidScroll ignore scrolling.
    if (totalPages_ <= 0) {
        totalPages_ = 0;
        return;
    }
    pageControl_->setNumberOfPages(totalPages_);
    loadData();
}

// Wraps an index one step outside the range: with 4 pages, -1 gives 3 and 4 gives 0.
int CycleScrollView::validPageValue(int value) const
{
    if (value == -1)
        return totalPages_ - 1;
    if (value == totalPages_)
        return 0;
    return value;
}

void CycleScrollView::loadData()
{
    pageControl_->setCurrentPage(curPage_);
    // Loops over a copy because removing a view changes the list of subviews.
    for (const auto& view : std::vector<fd::Ref<ui::UIView>>(scrollView_->subviews()))
        view->removeFromSuperview();
    curViews_.clear();
    if (CycleScrollViewDatasource* source = datasource()) {
        // With 4 pages and curPage_ 0 this asks for pages 3, 0 and 1; with a single page it asks
        // for page 0 three times.
        for (int page : {validPageValue(curPage_ - 1), curPage_, validPageValue(curPage_ + 1)})
            curViews_.push_back(source->pageAtIndex(page));
    }
    placeViews();
}

void CycleScrollView::placeViews()
{
    for (std::size_t i = 0; i < curViews_.size(); ++i) {
        const fd::Ref<ui::UIView>& view = curViews_[i];
        if (!view)
            continue;
        view->setUserInteractionEnabled(true);
        Rect frame = view->frame();
        // The slot number sets the position, so a null page leaves its slot empty without shifting
        // the others: at width 320 they start at 0, 320 and 640.
        frame.origin.x = frame.width() * static_cast<double>(i);
        view->setFrame(frame);
        scrollView_->addSubview(view);
    }
    scrollView_->setContentOffset({scrollView_->frame().width(), 0});
}

void CycleScrollView::scrollViewDidScroll(ui::UIScrollView& scrollView)
{
    const double width = frame().width();
    if (totalPages_ == 0 || width <= 0)
        return;
    // Dropping the fraction lets an offset of 0.6 count as the left end. At width 320, 640 or more
    // moves forward and 0 moves back, while the resting offset of 320 does neither.
    const double x = std::trunc(scrollView.contentOffset().x);
    if (x >= 2 * width) {
        curPage_ = validPageValue(curPage_ + 1);
        loadData();
    } else if (x <= 0) {
        curPage_ = validPageValue(curPage_ - 1);
        loadData();
    }
}

void CycleScrollView::scrollViewDidEndDecelerating(ui::UIScrollView&)
{
    scrollView_->setContentOffset({scrollView_->frame().width(), 0}, true);
}

void CycleScrollView::handleTap(ui::UIGestureRecognizer&)
{
    if (CycleScrollViewDelegate* d = delegate())
        d->didClickPage(*this, curPage_);
}

void CycleScrollView::setViewContent(const fd::Ref<ui::UIView>& view, int page)
{
    // Content that arrives after the user has moved to another page is dropped.
    if (page != curPage_ || curViews_.size() != 3)
        return;
    // The old middle view leaves, so that it does not stay under the new one.
    if (curViews_[1])
        curViews_[1]->removeFromSuperview();
    curViews_[1] = view;
    placeViews();
}

} // namespace tov
