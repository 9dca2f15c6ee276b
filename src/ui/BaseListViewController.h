// The base of the paged list screens: the rows held, the page counters, the
// pull-down header and the load-more footer, answered through the list
// paging rule. A subclass makes the table in InitTableView (this screen as
// its data source and delegate), sends its request in GetDataSource for
// pageRequest(), and hands each reply with that request to handleListReply
// (or the three DataSourceCallBack calls): answers of a request that a later
// one replaced are dropped.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseViewController.h"
#include "ui/ListPagingRule.h"
#include "ui/RefreshBaseView.h"
#include "uikit/UITableView.h"

namespace tov {

class RefreshHeaderView;
class RefreshFooterView;

class BaseListViewController : public BaseViewController,
                               public RefreshBaseViewDelegate,
                               public ui::UITableViewDataSource,
                               public ui::UITableViewDelegate {
public:
    using Row = ListPagingRule::Row;

    // Before the view loads: NO keeps the list without header and footer.
    bool showRefresh() const { return showRefresh_; }
    void setShowRefresh(bool show) { showRefresh_ = show; }
    bool isNext() const { return paging_.isNext(); }
    int pageIndex() const { return paging_.pageIndex(); }
    void setPageIndex(int index) { paging_.setPageIndex(index); }
    int pageSize() const { return paging_.pageSize(); }
    void setPageSize(int size) { paging_.setPageSize(size); }
    // The rows held, in display order.
    const std::vector<Row>& fakeData() const { return paging_.rows(); }
    std::vector<Row>& mutableFakeData() { return paging_.mutableRows(); }
    // The page and size GetDataSource asks for.
    ListPagingRule::Request pageRequest() const { return paging_.request(); }
    const fd::Ref<ui::UITableView>& mainTableView() const { return mainTableView_; }
    void setMainTableView(fd::Ref<ui::UITableView> table) { mainTableView_ = std::move(table); }
    const fd::Ref<RefreshHeaderView>& header() const { return header_; }
    const fd::Ref<RefreshFooterView>& footer() const { return footer_; }
    // The view that last began refreshing.
    RefreshBaseView* refreshView() const { return refreshView_.lock().get(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Hook: makes the table, adds it and makes this screen its data source and delegate.
    virtual void InitTableView() {}
    // Hook: sends the list request for pageRequest().
    virtual void GetDataSource() {}

    void addFooter();
    // A page arrived for `asked`: its rows (none: the reply had no rows array) and the next-page flag.
    void DataSourceCallBackHandle(const ListPagingRule::Request& asked, const std::optional<std::vector<Row>>& rows,
                                  bool isNext);
    // The request failed: "网络出问题啦!", header and footer back to normal.
    void DataSourceCallBackNormal(const ListPagingRule::Request& asked);
    // Hides the HUD and puts header and footer back to normal, without a message.
    void DataSourceCallBackNormalWithNoError(const ListPagingRule::Request& asked);
    // Ends the view's refresh and reloads the table.
    void doneWithView(RefreshBaseView* view);
    // Empties the rows when the answer comes, asks page 1 with as many rows
    // as are held, and keeps the page number (nothing while a pull-down is
    // under way: its answer replaces the rows).
    void reloadInPlace();

    // The list reply rule: an error goes to DataSourceCallBackNormal; a reply
    // that passes the error gate hands its List and Property.IsNext on; one
    // that fails it ends the refresh after the gate's own message. True when
    // the reply passed the gate and its rows were handed on.
    template <class Reply> bool handleListReply(const ListPagingRule::Request& asked, const QandelResult& result)
    {
        if (!result) {
            DataSourceCallBackNormal(asked);
            return false;
        }
        if (asked != paging_.request())
            return false;
        if (!QandeliOSUtil::handleMessage(result, viewRef())) {
            endRefreshingAfterRejectedReply(asked);
            return false;
        }
        auto reply = std::dynamic_pointer_cast<Reply>(*result);
        if (!reply) {
            DataSourceCallBackHandle(asked, std::nullopt, false);
            return false;
        }
        DataSourceCallBackHandle(asked, std::vector<Row>(reply->List.begin(), reply->List.end()),
                                 reply->Property && reply->Property->IsNext);
        return true;
    }

    // RefreshBaseViewDelegate
    void refreshViewBeginRefreshing(RefreshBaseView& view) override;
    void refreshViewEndRefreshing(RefreshBaseView& view) override;
    void refreshView(RefreshBaseView& view, RefreshState state) override;
    // UITableViewDataSource
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(BaseListViewController, BaseViewController)

protected:
    // After the error gate refused the reply of `asked` (and showed its message).
    void endRefreshingAfterRejectedReply(const ListPagingRule::Request& asked);

private:
    enum class Outcome { Answered, Failed };
    void resetRefreshViews(Outcome outcome);

    ListPagingRule paging_;
    fd::Ref<ui::UITableView> mainTableView_;
    fd::Ref<RefreshHeaderView> header_;
    fd::Ref<RefreshFooterView> footer_;
    fd::Weak<RefreshBaseView> refreshView_;
    bool showRefresh_ = true;
};

} // namespace tov
