// The paged list under a pull-down header and a load-more footer.
#include "ui/RefreshPagedList.h"

#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "ui/BaseViewController.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"

#include <utility>

namespace tov {

namespace {

constexpr double kRefreshPagedListDoneDelay = 0.1;

} // namespace

fd::Ref<ui::UIView> RefreshPagedList::hudView()
{
    return pagedScreen().viewRef();
}

fd::Weak<RefreshBaseViewDelegate> RefreshPagedList::weakDelegate()
{
    // Lives as long as the screen it is part of.
    return fd::Ref<RefreshBaseViewDelegate>(pagedScreen().shared_from_this(), this);
}

void RefreshPagedList::addHeader()
{
    const fd::Ref<ui::UIScrollView> scroll = refreshScrollView();
    if (header_ || !scroll)
        return;
    header_ = RefreshHeaderView::header();
    header_->setLastUpdateKey(pagedScreen().className());
    header_->setScrollView(scroll);
    header_->setDelegate(weakDelegate());
    // The first page is asked through the header's begin callback.
    header_->beginRefreshing();
}

void RefreshPagedList::addFooter()
{
    const fd::Ref<ui::UIScrollView> scroll = refreshScrollView();
    if (footer_ || !scroll)
        return;
    footer_ = RefreshFooterView::footer();
    footer_->setScrollView(scroll);
    footer_->setDelegate(weakDelegate());
}

void RefreshPagedList::refreshViewBeginRefreshing(RefreshBaseView& view)
{
    fd::logDebug("%s----开始进入刷新状态", view.className().c_str());
    if (view.isKindOfClass("RefreshHeaderView")) {
        paging_.pullDown();
        // The load-more under way will not be answered.
        if (footer_ && footer_.get() != &view && footer_->state() == RefreshState::Refreshing)
            footer_->setState(RefreshState::Normal);
    } else if (!paging_.loadMore()) {
        // The pull-down under way brings the first page; no second request.
        view.setState(RefreshState::Normal);
        return;
    }
    QandeliOSUtil::showLoadingHUD("加载中...", hudView());
    refreshView_ = std::static_pointer_cast<RefreshBaseView>(view.ref());
    GetDataSource();
}

void RefreshPagedList::askFirstPageAgain()
{
    paging_.pullDown();
    refreshView_ = header_;
    GetDataSource();
}

void RefreshPagedList::reloadInPlace()
{
    if (!paging_.reloadInPlace())
        return;
    QandeliOSUtil::showLoadingHUD("加载中...", hudView());
    GetDataSource();
}

bool RefreshPagedList::rowsChanged(const ListPagingRule::Request&, const std::optional<std::vector<Row>>&)
{
    reloadRows();
    rowsReloaded_ = true;
    return true;
}

void RefreshPagedList::DataSourceCallBackHandle(const ListPagingRule::Request& asked,
                                                const std::optional<std::vector<Row>>& rows, bool isNext)
{
    const ListPagingRule::Outcome outcome = paging_.pageAnswered(asked, rows, isNext);
    if (outcome.stale)
        return;
    QandeliOSUtil::hideHUD();
    if (outcome.noMoreData && (saysFirstPageEmpty_ || asked.page > ListPagingRule::kFirstPage))
        QandeliOSUtil::showNoticeHUD("已无更多数据", hudView());
    if (outcome.resetRefreshViews)
        resetRefreshViews(Outcome::Answered);
    if (outcome.addFooter)
        addFooter();
    if (!outcome.rowsChanged)
        return;
    // The table learns of the new rows at once; the refresh ends a moment
    // later, reloading the table only where the rows were not reloaded then:
    // a list paged quickly would reload twice for each page.
    rowsReloaded_ = false;
    if (!rowsChanged(asked, rows))
        return;
    const bool reloaded = std::exchange(rowsReloaded_, false);
    fd::Weak<fd::Object> screen = pagedScreen().shared_from_this();
    fd::Weak<RefreshBaseView> view = refreshView_;
    dispatch::Queue::main()->after(kRefreshPagedListDoneDelay, [this, screen, view, reloaded] {
        // This list is part of the screen: alive while the screen is.
        const auto alive = screen.lock();
        if (!alive)
            return;
        if (!reloaded) {
            doneWithView(view.lock().get());
            return;
        }
        if (const auto refreshing = view.lock())
            refreshing->endRefreshing();
    });
}

void RefreshPagedList::DataSourceCallBackNormal(const ListPagingRule::Request& asked)
{
    if (!paging_.requestFailed(asked))
        return;
    QandeliOSUtil::showTextHUD("网络出问题啦!", hudView());
    resetRefreshViews(Outcome::Failed);
}

void RefreshPagedList::DataSourceCallBackNormalWithNoError(const ListPagingRule::Request& asked)
{
    if (!paging_.requestFailed(asked))
        return;
    QandeliOSUtil::hideHUD();
    resetRefreshViews(Outcome::Answered);
}

void RefreshPagedList::endRefreshingAfterRejectedReply(const ListPagingRule::Request& asked)
{
    // The gate showed its message; a header or footer left refreshing would
    // never take another pull.
    if (!paging_.requestFailed(asked))
        return;
    resetRefreshViews(Outcome::Failed);
}

void RefreshPagedList::doneWithView(RefreshBaseView* view)
{
    if (view)
        view->endRefreshing();
    reloadRows();
}

void RefreshPagedList::resetRefreshViews(Outcome outcome)
{
    for (RefreshBaseView* view :
         {static_cast<RefreshBaseView*>(header_.get()), static_cast<RefreshBaseView*>(footer_.get())}) {
        if (!view)
            continue;
        // A failed load leaves the header's time of its last good refresh.
        if (outcome == Outcome::Failed)
            view->endRefreshingAfterFailure();
        else
            view->setState(RefreshState::Normal);
    }
}

void RefreshPagedList::refreshViewEndRefreshing(RefreshBaseView& view)
{
    fd::logDebug("%s----刷新完毕", view.className().c_str());
}

void RefreshPagedList::refreshView(RefreshBaseView& view, RefreshState state)
{
    const char* text = state == RefreshState::Pulling      ? "松开即可刷新的状态"
                       : state == RefreshState::Normal     ? "普通状态"
                       : state == RefreshState::Refreshing ? "正在刷新状态"
                                                           : nullptr;
    if (text)
        fd::logDebug("%s----切换到：%s", view.className().c_str(), text);
}

} // namespace tov
