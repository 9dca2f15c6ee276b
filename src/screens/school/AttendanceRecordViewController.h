// The attendance records ("考勤记录"): the card swipes the school pushed for
// the user, newest first. The stored records show at once; a pull-down asks
// the server for those since the newest stored day and stores them; the
// list is always rebuilt from the store, ten rows a page, and load-more
// reads further pages from the store without asking the server.
#pragma once

#include "ui/BaseListViewController.h"

namespace tov {

class AttendanceRecordViewController : public BaseListViewController {
public:
    void viewDidLoad() override;
    void InitTableView() override;
    // Page 1 asks the server; later pages come from the store.
    void GetDataSource() override;
    // The next page from the store for the load-more `asked`.
    void BindLocalData(const ListPagingRule::Request& asked);
    // The store's first page in place of the rows, for the answered `asked`.
    void ReloadLoacationData(const ListPagingRule::Request& asked, bool isNext);
    void PushMessageGetUserPushInfoResponse(const ListPagingRule::Request& asked, const QandelResult& result);

    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AttendanceRecordViewController, BaseListViewController)

private:
    // The user's first `count` stored records, newest first.
    static std::vector<Row> storedRecords(int count);
    static std::size_t storedCount();
};

} // namespace tov
