// The user's groups ("群组"); a group opens its members, "建群组" the chooser.
#pragma once

#include "core/api/QandelClient.h"
#include "ui/BaseListViewController.h"
#include "ui/GridView.h"
#include "ui/BaseScrollViewController.h"
#include "uikit/UIAlertView.h"

namespace tov {

// The rows live in the base's fakeData(). GetDataSource() asks for the page the base is at, while
// updateData() goes back to page 1 and drops the rows first.
class GroupViewController : public BaseListViewController {
public:
    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    // Loads the list again from the first page.
    void updateData();
    void actionAddGroup();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(GroupViewController, BaseListViewController)
};

// A group's members in a grid of five columns, its deletion, and an
// announcement to the group.
class GroupDetailViewController : public BaseScrollViewController,
                                  public GridViewDelegate,
                                  public ui::UIAlertViewDelegate {
public:
    const std::string& groupName() const { return groupName_; }
    // Does not touch lblTitle_ by itself; the label's text is built in layoutGrid().
    void setGroupName(std::string name) { groupName_ = std::move(name); }
    const fd::Value& groupID() const { return groupID_; }
    // Needed before viewDidLoad(), which sends the member request with it; a later change sends no
    // new request. Deletion and announcement use the value held when they run.
    void setGroupID(fd::Value id) { groupID_ = std::move(id); }
    const std::vector<fd::Ref<fd::Object>>& arrData() const { return arrData_; }
    const fd::Ref<GridView>& gridView() const { return gridView_; }
    const fd::Ref<ui::UIView>& gridBgView() const { return gridBgView_; }
    const fd::Ref<ui::UILabel>& lblTitle() const { return lblTitle_; }

    void viewDidLoad() override;
    void actionDelete();
    void actionAddAnnouncement();

    // The grid pulls sizes, counts and cells through these overrides. The cell count follows
    // arrData_, so a change to that list has to be followed by reloadData().
    double gridViewWidthForColumnAt(GridView& grid, int column) override;
    double gridViewHeightForRowAt(GridView& grid, int row) override;
    int numberOfColumnsOfGridView(GridView& grid) override;
    int numberOfCellsOfGridView(GridView& grid) override;
    fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) override;
    void clickedButtonAtIndex(ui::UIAlertView& alert, int index) override;

    TOV_OBJECT(GroupDetailViewController, BaseScrollViewController)

private:
    void membersAnswered(const QandelResult& result);
    // Uses the views unchecked, so it may run only after viewDidLoad() has made them.
    void layoutGrid();

    std::string groupName_;
    fd::Value groupID_;
    // Members of the last accepted reply, kept as plain objects; the cell code casts each one and
    // skips those of another type.
    std::vector<fd::Ref<fd::Object>> arrData_;
    fd::Ref<ui::UIView> mainView_, gridBgView_;
    fd::Ref<GridView> gridView_;
    fd::Ref<ui::UILabel> lblTitle_;
    // Keeps the question alive after actionDelete() returns; asking again replaces it.
    fd::Ref<ui::UIAlertView> alert_;
};

} // namespace tov
