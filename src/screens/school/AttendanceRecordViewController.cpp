// The attendance records screen.
#include "screens/school/AttendanceRecordViewController.h"

#include "core/image/Color.h"
#include "core/requests/post/PushMessageGetUserPushInfoRequest.h"
#include "core/session/UserSessionManager.h"
#include "foundation/RuntimeDefinition.h"
#include "model/post/PushMessageGetUserPushInfoResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/AttendanceRecordCell.h"
#include "storage/SqliteHelper.h"
#include "uikit/NamedImages.h"

namespace tov {

// Shows attendance records out of the local store and asks the server only for the first page.
// That reply is inserted into the store, and ReloadLoacationData then rebuilds the list from it.
// Further pages come from the store alone through BindLocalData, without a request. Both ways end
// in DataSourceCallBackHandle, which is given the page asked for, the rows and whether there are
// more.
TOV_DEFINE_OBJECT(AttendanceRecordViewController);

void AttendanceRecordViewController::viewDidLoad()
{
    // The base's header starts the first refresh, which asks the server.
    BaseListViewController::viewDidLoad();
    showBackNav(*this, "考勤记录");
    // No records yet is no news; only a load-more past the last one says so.
    setSaysFirstPageEmpty(false);
    // The stored records at once; the server's answer rebuilds them.
    mutableFakeData() = storedRecords(pageSize());
    if (mainTableView())
        mainTableView()->reloadData();
}

void AttendanceRecordViewController::InitTableView()
{
    auto table = fd::make<ui::UITableView>(view().bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setBackgroundColor(Color::clear());
    // Weak references, so that the table and the screen don't keep each other alive.
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    view().addSubview(table);
    setMainTableView(table);
}

void AttendanceRecordViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    // Only a refresh goes to the server; loading more just reads further into what is stored.
    if (asked.page > 1) {
        BindLocalData(asked);
        return;
    }
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    if (!user)
        return;
    // shared_from_this needs the screen to be owned by a shared pointer already, so this can't run
    // from a constructor.
    fd::Weak<AttendanceRecordViewController> weak =
        std::static_pointer_cast<AttendanceRecordViewController>(shared_from_this());
    PushMessageGetUserPushInfoRequest::Instance()->PushMessageGetUserPushInfo(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->PushMessageGetUserPushInfoResponse(asked, result);
        },
        user->UserID, SqliteHelper::getLastAttenceUpdate());
}

void AttendanceRecordViewController::BindLocalData(const ListPagingRule::Request& asked)
{
    // Reads from the top up to the end of the page asked for and then drops the rows already held.
    // With pages of 10, 20 rows held and 25 stored, page 3 reads 25 and adds the last 5.
    const std::vector<Row> records = storedRecords(asked.page * asked.size);
    const std::size_t held = fakeData().size();
    // Nothing beyond the rows shown: the base says "已无更多数据".
    std::vector<Row> more;
    // The test also guards the iterator: with fewer records than rows held, begin plus held would
    // lie past the end.
    if (records.size() > held)
        more.assign(records.begin() + static_cast<std::ptrdiff_t>(held), records.end());
    DataSourceCallBackHandle(asked, more, records.size() > held);
}

void AttendanceRecordViewController::ReloadLoacationData(const ListPagingRule::Request& asked, bool isNext)
{
    std::vector<Row> first = storedRecords(pageSize());
    // The size is noted first, because the vector is moved away on the next line.
    const std::size_t shown = first.size();
    DataSourceCallBackHandle(asked, std::move(first), isNext);
    // The footer follows the store's count, not the size of the page.
    if (storedCount() > shown)
        addFooter();
}

void AttendanceRecordViewController::PushMessageGetUserPushInfoResponse(const ListPagingRule::Request& asked,
                                                                        const QandelResult& result)
{
    // Has to come first, as the result is dereferenced further down. No result and a refused reply
    // end the refresh in different ways, and neither touches the store.
    if (!result) {
        DataSourceCallBackNormal(asked);
        return;
    }
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        endRefreshingAfterRejectedReply(asked);
        return;
    }
    // The tov:: is needed: inside this class the plain name means the method itself and not the
    // response type.
    auto reply = std::dynamic_pointer_cast<tov::PushMessageGetUserPushInfoResponse>(*result);
    if (reply) {
        for (const auto& record : reply->List) {
            if (record)
                SqliteHelper::insertAttence(*record);
        }
    }
    // Runs after all the inserts because it reads the store again. A reply of another type or
    // without a Property counts as having no next page, but the stored rows are still shown and
    // the refresh is still completed.
    ReloadLoacationData(asked, reply && reply->Property && reply->Property->IsNext);
}

double AttendanceRecordViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AttendanceRecordCell::RowHeight();
}

fd::Ref<ui::UITableViewCell> AttendanceRecordViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                  ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<AttendanceRecordCell>(table.dequeueReusableCellWithIdentifier("AttendanceRecordCell"));
    if (!cell)
        cell = fd::make<AttendanceRecordCell>();
    const std::vector<Row>& rows = fakeData();
    // A row out of range leaves the cell as it is, and the cell is still returned because the
    // table needs one.
    if (indexPath.row >= 0 && static_cast<std::size_t>(indexPath.row) < rows.size())
        cell->setObject(rows[static_cast<std::size_t>(indexPath.row)]);
    return cell;
}

std::vector<AttendanceRecordViewController::Row> AttendanceRecordViewController::storedRecords(int count)
{
    // Always page 1, with the wanted count as its size, so the result starts at the store's first
    // record. A failed read gives no rows.
    std::optional<SqliteHelper::Records> records = SqliteHelper::getAllAttenceByPage(1, count);
    if (!records)
        return {};
    return std::vector<Row>(records->begin(), records->end());
}

std::size_t AttendanceRecordViewController::storedCount()
{
    // Reads every stored record just to count them. A failed read counts as 0, so no footer is
    // added on its account.
    std::optional<SqliteHelper::Records> records = SqliteHelper::getAllAttence();
    return records ? records->size() : 0;
}

} // namespace tov
