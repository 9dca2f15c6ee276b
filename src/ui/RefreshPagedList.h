// A list paged under a pull-down header and a load-more footer, answered
// through the list paging rule: what the list screens and a screen with a
// paged list inside its own scroll view share. The screen says where the
// header and footer go, sends its request in GetDataSource for
// pageRequest(), and hands each reply with that request to handleListReply
// (or the three DataSourceCallBack calls): answers of a request that a later
// one replaced are dropped.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/ListPagingRule.h"
#include "ui/RefreshBaseView.h"

namespace tov::ui {
class UIScrollView;
}

namespace tov {

class BaseViewController;
class RefreshHeaderView;
class RefreshFooterView;

class RefreshPagedList : public RefreshBaseViewDelegate {
public:
    using Row = ListPagingRule::Row;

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
    const fd::Ref<RefreshHeaderView>& header() const { return header_; }
    const fd::Ref<RefreshFooterView>& footer() const { return footer_; }
    // The view that last began refreshing.
    RefreshBaseView* refreshView() const { return refreshView_.lock().get(); }

    // Hook: sends the list request for pageRequest().
    virtual void GetDataSource() = 0;

    // The pull-down header on the list's scroll view; it asks the first page at once.
    void addHeader();
    void addFooter();
    // A page arrived for `asked`: its rows (none: the reply had no rows array) and the next-page flag.
    void DataSourceCallBackHandle(const ListPagingRule::Request& asked, const std::optional<std::vector<Row>>& rows,
                                  bool isNext);
    // The request failed: "网络出问题啦!", header and footer back to normal.
    void DataSourceCallBackNormal(const ListPagingRule::Request& asked);
    // Hides the HUD and puts header and footer back to normal, without a message.
    void DataSourceCallBackNormalWithNoError(const ListPagingRule::Request& asked);
    // Ends the view's refresh and reloads the rows.
    void doneWithView(RefreshBaseView* view);
    // Empties the rows when the answer comes, asks page 1 with the rows of
    // the pages asked so far (at least as many as are held), and keeps the
    // page number (nothing while a pull-down is under way: its answer
    // replaces the rows).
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
        if (!QandeliOSUtil::handleMessage(result, hudView())) {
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

protected:
    // Hook: the screen that shows the list and its HUDs.
    virtual BaseViewController& pagedScreen() = 0;
    // Hook: the scroll view the header and footer sit on; null: none.
    virtual fd::Ref<ui::UIScrollView> refreshScrollView() = 0;
    // Hook: reloads the table of the rows.
    virtual void reloadRows() = 0;
    // Hook: the rows changed for `asked`; false when it asked a further page
    // and the refresh goes on. By default the rows are reloaded (at once, and
    // not again when the refresh ends).
    virtual bool rowsChanged(const ListPagingRule::Request& asked, const std::optional<std::vector<Row>>& rows);
    // An empty first page says "已无更多数据" unless the screen turns it off.
    void setSaysFirstPageEmpty(bool says) { saysFirstPageEmpty_ = says; }
    void setEmptyPage(ListPagingRule::EmptyPage rule) { paging_.setEmptyPage(rule); }
    // Page 1 again as a pull-down asks it, the header not moved.
    void askFirstPageAgain();
    // After the error gate refused the reply of `asked` (and showed its message).
    void endRefreshingAfterRejectedReply(const ListPagingRule::Request& asked);
    void startPaging() { paging_.start(); }

private:
    enum class Outcome { Answered, Failed };
    void resetRefreshViews(Outcome outcome);
    fd::Ref<ui::UIView> hudView();
    fd::Weak<RefreshBaseViewDelegate> weakDelegate();

    ListPagingRule paging_;
    fd::Ref<RefreshHeaderView> header_;
    fd::Ref<RefreshFooterView> footer_;
    fd::Weak<RefreshBaseView> refreshView_;
    bool saysFirstPageEmpty_ = true;
    // Whether rowsChanged reloaded the rows of the page being handled.
    bool rowsReloaded_ = false;
};

} // namespace tov
