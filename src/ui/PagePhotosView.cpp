// Paging view: lazy pages, page control, and the end-of-scroll count.
#include "ui/PagePhotosView.h"

#include "core/image/UIColorsetting.h"
#include "device/Device.h"

#include <cmath>
#include <cstdlib>

namespace tov {

using ui::Rect;

fd::Ref<PagePhotosView> PagePhotosView::initWithFrame(const Rect& frame, fd::Weak<PagePhotosDataSource> dataSource)
{
    // Set-up is a second step because it needs references to the view itself, and those exist only
    // once a shared reference owns it, not yet inside the constructor. Create the view through
    // here.
    auto view = fd::make<PagePhotosView>(frame, std::move(dataSource));
    view->setUp();
    return view;
}

PagePhotosView::PagePhotosView(const Rect& frame, fd::Weak<PagePhotosDataSource> dataSource)
    : UIView(frame), dataSource_(std::move(dataSource))
{}

void PagePhotosView::setUp()
{
    const double w = frame().width(), h = frame().height();
    scrollView_ = fd::make<ui::UIScrollView>(Rect{{0, 0}, {w, h}});
    pageControl_ = fd::make<ui::UIPageControl>(Rect{{0, h - 40}, {w, 40}});
    addSubview(scrollView_);
    addSubview(pageControl_);

    PagePhotosDataSource* source = dataSource();
    // A missing source counts as no pages. A negative count is raised to 0, because the cast to
    // size_t below would turn it into a huge slot count.
    const int pages = source ? std::max(0, source->numberOfPages()) : 0;
    // The number of slots is fixed here; pages the source adds later get none.
    imageViews_.assign(static_cast<std::size_t>(pages), nullptr);

    scrollView_->setPagingEnabled(true);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setScrollsToTop(false);
    scrollView_->setBounces(false);
    scrollView_->setDelegate(fd::Ref<ui::UIScrollViewDelegate>(ref(), this));
    // One page gets a point more than the view, so that it still scrolls.
    scrollView_->setContentSize(pages == 1 ? ui::Size{w + 1, h} : ui::Size{pages * w, h});

    pageControl_->setNumberOfPages(pages);
    pageControl_->setCurrentPage(0);
    pageControl_->setBackgroundColor(ui::Color::clear());
    // atof reads the leading number, so "10.3.1" compares as 10.3 and not as text. The two tint
    // setters exist from iOS 6 on.
    if (std::atof(device::Device::systemVersion().c_str()) >= 6.0) {
        pageControl_->setCurrentPageIndicatorTintColor(UIColorsetting::colorWithIntegerValue(0x86C9FF, 1.0));
        pageControl_->setPageIndicatorTintColor(ui::Color::grey(2.0 / 3.0));
    }
    pageControl_->setHidden(pages < 2);
    const fd::Weak<fd::Object> weak = weak_from_this();
    pageControl_->addTarget(
        weak, [this](ui::UIControl& sender, const ui::UIEvent*) { changePage(sender); },
        ui::UIControlEvents::ValueChanged);

    // Only the first page and its right neighbour are loaded now; the others follow as scrolling
    // or showPage comes near them.
    loadScrollViewWithPage(0);
    loadScrollViewWithPage(1);
}

void PagePhotosView::loadScrollViewWithPage(int page)
{
    PagePhotosDataSource* source = dataSource();
    // Callers pass page - 1 and page + 1 unchecked and rely on this test at both ends. The
    // source's count is asked afresh, so the slot count must be checked as well.
    if (!source || page < 0 || page >= source->numberOfPages() || static_cast<std::size_t>(page) >= imageViews_.size())
        return;
    fd::Ref<ui::UIView>& slot = imageViews_[static_cast<std::size_t>(page)];
    if (!slot)
        slot = source->imageAtIndex(page);
    // A null from the source leaves the slot empty, and it is asked again next time. A page
    // already in a view is left as it is, so its frame is not set again.
    if (!slot || slot->superview())
        return;
    const Rect b = scrollView_->frame();
    // Pages lie side by side: at a width of 320, page 2 starts at x = 640.
    slot->setFrame({{b.width() * page, 0}, b.size});
    scrollView_->addSubview(slot);
}

void PagePhotosView::scrollViewDidScroll(ui::UIScrollView& scrollView)
{
    // While a scroll started by showPage runs, the control already has its page and the neighbours
    // are loaded.
    if (pageControlUsed_)
        return;
    const double width = scrollView.frame().width();
    if (width <= 0)
        return;
    // The page changes at the halfway point. At a width of 320, offset 150 gives floor(-10 / 320)
    // + 1 = 0, and offset 170 gives floor(10 / 320) + 1 = 1.
    const int page = static_cast<int>(std::floor((scrollView.contentOffset().x - width / 2) / width)) + 1;
    // The source is told the page being left, so this must run before setCurrentPage overwrites
    // it.
    if (page != pageControl_->currentPage()) {
        if (PagePhotosDataSource* source = dataSource())
            source->pageChange(pageControl_->currentPage());
    }
    pageControl_->setCurrentPage(page);
    loadScrollViewWithPage(page - 1);
    loadScrollViewWithPage(page);
    loadScrollViewWithPage(page + 1);
}

void PagePhotosView::showPage(int page)
{
    // Loaded before the scroll starts, because scrollViewDidScroll returns early while
    // pageControlUsed_ is set and would load nothing on the way.
    loadScrollViewWithPage(page - 1);
    loadScrollViewWithPage(page);
    loadScrollViewWithPage(page + 1);
    const ui::Size size = scrollView_->frame().size;
    // Set first: the animation's own scroll events must not move the control.
    pageControlUsed_ = true;
    scrollView_->scrollRectToVisible({{size.width * page, 0}, size}, true);
}

void PagePhotosView::turnToPage(unsigned page)
{
    showPage(static_cast<int>(page));
}

void PagePhotosView::changePage(ui::UIControl&)
{
    // The control has already moved to its new page when it sends ValueChanged, so its current
    // page is the one to show.
    showPage(pageControl_->currentPage());
}

void PagePhotosView::scrollViewWillBeginDragging(ui::UIScrollView&)
{
    // A finger has taken over, so scroll events move the page control again.
    pageControlUsed_ = false;
}

void PagePhotosView::scrollViewDidEndDecelerating(ui::UIScrollView& scrollView)
{
    pageControlUsed_ = false;
    // Guards the division below against a view without width.
    if (frame().width() <= 0)
        return;
    // Paging comes to rest on whole pages, so the quotient is the page number: 640 / 320 = 2.
    const int page = static_cast<int>(std::fabs(scrollView.contentOffset().x) / frame().width());
    endCounter_ = endCounter_ == page ? endCounter_ + 1 : page;
    if (endCounter_ > page && page != 0) {
        if (PagePhotosDataSource* source = dataSource())
            source->endScroll();
    }
}

} // namespace tov
