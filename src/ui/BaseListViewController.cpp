// The paged list screen.
#include "ui/BaseListViewController.h"

#include "core/Tool.h"
#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"

namespace tov {

TOV_DEFINE_OBJECT(BaseListViewController);

namespace {

constexpr double kDoneDelay = 0.1;

} // namespace

void BaseListViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    paging_.start();
    InitTableView();
    if (!mainTableView_)
        return;
    mainTableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    Tool::setExtraCellLineHidden(*mainTableView_);
    if (!showRefresh_)
        return;
    header_ = RefreshHeaderView::header();
    header_->setLastUpdateKey(className());
    header_->setScrollView(mainTableView_);
    header_->setDelegate(fd::weakAs<RefreshBaseViewDelegate>(this));
    // The first page is asked through the header's begin callback.
    header_->beginRefreshing();
}

void BaseListViewController::viewWillAppear(bool animated)
{
    BaseViewController::viewWillAppear(animated);
    if (!mainTableView_)
        return;
    if (auto selected = mainTableView_->indexPathForSelectedRow())
        mainTableView_->deselectRowAtIndexPath(*selected, true);
}

void BaseListViewController::addFooter()
{
    if (!showRefresh_ || footer_ || !mainTableView_)
        return;
    footer_ = RefreshFooterView::footer();
    footer_->setScrollView(mainTableView_);
    footer_->setDelegate(fd::weakAs<RefreshBaseViewDelegate>(this));
}

void BaseListViewController::refreshViewBeginRefreshing(RefreshBaseView& view)
{
    fd::log("%s----开始进入刷新状态", view.className().c_str());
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
    QandeliOSUtil::showLoadingHUD("加载中...", viewRef());
    refreshView_ = std::static_pointer_cast<RefreshBaseView>(view.ref());
    GetDataSource();
}

void BaseListViewController::reloadInPlace()
{
    if (!paging_.reloadInPlace())
        return;
    QandeliOSUtil::showLoadingHUD("加载中...", viewRef());
    GetDataSource();
}

void BaseListViewController::DataSourceCallBackHandle(const ListPagingRule::Request& asked,
                                                      const std::optional<std::vector<Row>>& rows, bool isNext)
{
    const ListPagingRule::Outcome outcome = paging_.pageAnswered(asked, rows, isNext);
    if (outcome.stale)
        return;
    QandeliOSUtil::hideHUD();
    if (outcome.noMoreData)
        QandeliOSUtil::showTextHUD("已无更多数据", viewRef());
    if (outcome.resetRefreshViews)
        resetRefreshViews(Outcome::Answered);
    if (outcome.addFooter)
        addFooter();
    if (!outcome.rowsChanged)
        return;
    // The table learns of the new rows at once; the refresh ends a moment later.
    if (mainTableView_)
        mainTableView_->reloadData();
    fd::Weak<BaseListViewController> self = std::static_pointer_cast<BaseListViewController>(shared_from_this());
    fd::Weak<RefreshBaseView> view = refreshView_;
    dispatch::Queue::main()->after(kDoneDelay, [self, view] {
        if (auto screen = self.lock())
            screen->doneWithView(view.lock().get());
    });
}

void BaseListViewController::DataSourceCallBackNormal(const ListPagingRule::Request& asked)
{
    if (!paging_.requestFailed(asked))
        return;
    QandeliOSUtil::showTextHUD("网络出问题啦!", viewRef());
    resetRefreshViews(Outcome::Failed);
}

void BaseListViewController::DataSourceCallBackNormalWithNoError(const ListPagingRule::Request& asked)
{
    if (!paging_.requestFailed(asked))
        return;
    QandeliOSUtil::hideHUD();
    resetRefreshViews(Outcome::Answered);
}

void BaseListViewController::endRefreshingAfterRejectedReply(const ListPagingRule::Request& asked)
{
    // The gate showed its message; a header or footer left refreshing would
    // never take another pull.
    if (!paging_.requestFailed(asked))
        return;
    resetRefreshViews(Outcome::Failed);
}

void BaseListViewController::doneWithView(RefreshBaseView* view)
{
    if (view)
        view->endRefreshing();
    if (mainTableView_)
        mainTableView_->reloadData();
}

void BaseListViewController::resetRefreshViews(Outcome outcome)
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

void BaseListViewController::refreshViewEndRefreshing(RefreshBaseView& view)
{
    fd::log("%s----刷新完毕", view.className().c_str());
}

void BaseListViewController::refreshView(RefreshBaseView& view, RefreshState state)
{
    const char* text = state == RefreshState::Pulling      ? "松开即可刷新的状态"
                       : state == RefreshState::Normal     ? "普通状态"
                       : state == RefreshState::Refreshing ? "正在刷新状态"
                                                           : nullptr;
    if (text)
        fd::log("%s----切换到：%s", view.className().c_str(), text);
}

int BaseListViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return static_cast<int>(paging_.rows().size());
}

fd::Ref<ui::UITableViewCell> BaseListViewController::cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "Cell");
}

} // namespace tov
