// The paged list screen.
#include "ui/BaseListViewController.h"

#include "core/Tool.h"
#include "foundation/RuntimeDefinition.h"

namespace tov {

// Sets up a paged table when the view loads and supplies placeholder rows from fakeData(). Loading
// starts the paging, lets the subclass make its table through InitTableView, then styles it and
// adds the header.
TOV_DEFINE_OBJECT(BaseListViewController);

void BaseListViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    startPaging();
    InitTableView();
    // A subclass that makes no table is allowed: it gets neither styling nor header.
    if (!mainTableView_)
        return;
    mainTableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    Tool::setExtraCellLineHidden(*mainTableView_);
    addHeader();
}

void BaseListViewController::viewWillAppear(bool animated)
{
    BaseViewController::viewWillAppear(animated);
    if (!mainTableView_)
        return;
    // Coming back from a pushed screen fades out the row that opened it.
    if (auto selected = mainTableView_->indexPathForSelectedRow())
        mainTableView_->deselectRowAtIndexPath(*selected, true);
}

fd::Ref<ui::UIScrollView> BaseListViewController::refreshScrollView()
{
    // Null here means the list has nothing to refresh.
    if (!showRefresh_)
        return nullptr;
    return mainTableView_;
}

void BaseListViewController::reloadRows()
{
    if (mainTableView_)
        mainTableView_->reloadData();
}

int BaseListViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return static_cast<int>(fakeData().size());
}

// A blank cell for each row; a subclass overrides this to show its data.
fd::Ref<ui::UITableViewCell> BaseListViewController::cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return fd::make<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "Cell");
}

} // namespace tov
