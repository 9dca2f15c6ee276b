// The base of the paged list screens: a table holding the rows, paged under
// the pull-down header and the load-more footer (RefreshPagedList). A
// subclass makes the table in InitTableView (this screen as its data source
// and delegate) and sends its request in GetDataSource for pageRequest().
#pragma once

#include "ui/BaseViewController.h"
#include "ui/RefreshPagedList.h"
#include "uikit/UITableView.h"

namespace tov {

class BaseListViewController : public BaseViewController,
                               public RefreshPagedList,
                               public ui::UITableViewDataSource,
                               public ui::UITableViewDelegate {
public:
    using Row = ListPagingRule::Row;

    // Before the view loads: NO keeps the list without header and footer.
    bool showRefresh() const { return showRefresh_; }
    void setShowRefresh(bool show) { showRefresh_ = show; }
    const fd::Ref<ui::UITableView>& mainTableView() const { return mainTableView_; }
    void setMainTableView(fd::Ref<ui::UITableView> table) { mainTableView_ = std::move(table); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Hook: makes the table, adds it and makes this screen its data source and delegate.
    virtual void InitTableView() {}
    // Hook: sends the list request for pageRequest().
    void GetDataSource() override {}

    // UITableViewDataSource
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(BaseListViewController, BaseViewController)

protected:
    BaseViewController& pagedScreen() override { return *this; }
    fd::Ref<ui::UIScrollView> refreshScrollView() override;
    void reloadRows() override;

private:
    fd::Ref<ui::UITableView> mainTableView_;
    bool showRefresh_ = true;
};

} // namespace tov
