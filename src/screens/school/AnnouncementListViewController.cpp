// The announcement list.
#include "screens/school/AnnouncementListViewController.h"

#include "core/requests/post/PostGetDeletePostRequest.h"
#include "core/requests/post/PostListRequest.h"
#include "core/session/AuthorityHelper.h"
#include "foundation/RuntimeDefinition.h"
#include "model/post/PostGetDeletePostResponse.h"
#include "model/post/PostListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnouncementListCell.h"
#include "screens/school/SchoolScreens.h"
#include "screens/school/SendTargetSet.h"
#include "storage/SqliteHelper.h"

namespace tov {

// Keeps a paged announcement list in step with the local store. Each load sends two independent
// requests; their callbacks write to the store or delete from it, and then call BindLocalData,
// which replaces the held rows and reloads the table. The table's callbacks read those same held
// rows by index. Because rows can be replaced whenever a reply comes in, nothing that outlives a
// callback should keep a plain pointer or an index into them.
TOV_DEFINE_OBJECT(AnnouncementListViewController);

namespace {

// The "全校师生" and "全体老师" targets of a school-wide sender.
PostRecord* announcementListRecord(const fd::Ref<fd::Object>& row)
{
    // Null for an empty row or an object of another type, so callers test it. The pointer is
    // borrowed: it is good only while something still holds the row.
    return dynamic_cast<PostRecord*>(row.get());
}

} // namespace

AnnouncementListViewController::AnnouncementListViewController() = default;

void AnnouncementListViewController::viewDidLoad()
{
    // The header starts the first refresh in here.
    BaseListViewController::viewDidLoad();
    school::showNav(*this, "通知公告");
    if (AuthorityHelper::checkTeachRight(school::currentUser()->Roles)) {
        // The button gets the screen as a weak reference and hands it back as the target, so the
        // handler needs no captured pointer to the screen.
        setNavRightTitleWithAction("发通知", weak_from_this(), [](fd::Object& target) {
            static_cast<AnnouncementListViewController&>(target).actionAddAnnouncement();
        });
    }
    // Doesn't wait for the requests already started above; their callbacks run this again when
    // they have changed the store.
    BindLocalData();
}

void AnnouncementListViewController::InitTableView()
{
    ui::UIView& root = view();
    root.setBackgroundColor(ui::Color::hex(0xebebf1));
    mainView_ = fd::make<ui::UIView>(root.bounds());
    mainView_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    root.addSubview(mainView_);
    auto table = fd::make<ui::UITableView>(mainView_->bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setBackgroundColor(ui::Color::clear());
    // The table refers back to the screen weakly. The screen holds the table through its views, so
    // strong references here would keep both alive for good.
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    mainView_->addSubview(table);
    setMainTableView(table);
}

void AnnouncementListViewController::GetDataSource()
{
    const fd::Value userId = school::currentUser()->UserID;
    // Taken once and carried along with the reply, so the answer is handled as the page that was
    // asked for, even if the paging has moved on since.
    const ListPagingRule::Request asked = pageRequest();
    // The request objects are shared instances, and a reply can come after the screen has closed;
    // the callbacks then find the weak reference empty and do nothing.
    fd::Weak<AnnouncementListViewController> weak = fd::weakAs<AnnouncementListViewController>(this);
    PostListRequest::Instance()->PostList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->GetPostListCallBack(asked, result);
        },
        1, userId, asked.page, asked.size);
    // Sent with each load, further pages included. Its reply carries no page, as it only removes
    // rows.
    PostGetDeletePostRequest::Instance()->PostGetDeletePost(
        [weak](const QandelResult& result) {
            if (auto self = weak.lock())
                self->PostGetDeletePostCallBack(result);
        },
        userId, SqliteHelper::getLastAnnouncementUpdate());
}

void AnnouncementListViewController::GetPostListCallBack(const ListPagingRule::Request& asked,
                                                         const QandelResult& result)
{
    // A refused reply ends the header's or footer's refresh too.
    if (!handleListReply<PostListResponse>(asked, result))
        return;
    // Both this dereference and the loop below count on handleListReply having accepted the reply,
    // so the early return must stay ahead of them.
    auto reply = std::dynamic_pointer_cast<PostListResponse>(*result);
    for (const fd::Ref<PostListResponseList>& record : reply->List) {
        // An announcement sent again may have changed: the stored copy follows it.
        if (record && !SqliteHelper::insertAnnoucement(*record))
            SqliteHelper::updateAnnoucement(*record);
    }
    // Once, after the whole reply is stored: the rows are re-read and the table reloaded a single
    // time, not for each record.
    BindLocalData();
}

void AnnouncementListViewController::PostGetDeletePostCallBack(const QandelResult& result)
{
    // A refusal leaves the store and the rows as they are. The paging isn't touched here either;
    // that belongs to the list request's callback.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    auto reply = std::dynamic_pointer_cast<PostGetDeletePostResponse>(*result);
    if (!reply)
        return;
    for (const fd::Ref<PostGetDeletePostResponseList>& entry : reply->List) {
        if (entry)
            SqliteHelper::deleteAnnoucementByPostId(entry->P_PostID);
    }
    BindLocalData();
}

void AnnouncementListViewController::BindLocalData()
{
    // From 2 upwards the index is one ahead of the pages to show: an index of 1 or 2 reads one
    // page, 3 reads two.
    const int pages = pageIndex() < 2 ? pageIndex() : pageIndex() - 1;
    std::optional<SqliteHelper::Records> rows = SqliteHelper::getAnnouncement(pages, pageSize());
    std::vector<Row>& held = mutableFakeData();
    // Cleared before the result is looked at, so a failed read shows an empty list and not the
    // earlier rows.
    held.clear();
    if (rows)
        held.assign(rows->begin(), rows->end());
    // The reload has to follow the change directly, since the table still counts on the old rows
    // until then. There may be no table yet.
    if (mainTableView())
        mainTableView()->reloadData();
}

void AnnouncementListViewController::actionAddAnnouncement()
{
    auto screen = screenNamed("SendAnnouncementViewController");
    // The compose screen is made by name and reached only through its SendTargetPanel side. If it
    // can't be made or lacks that side, nothing opens.
    auto* holder = dynamic_cast<SendTargetPanel*>(screen.get());
    if (!holder)
        return;
    // Only a user with a school-wide role gets the two extra targets, and they are handed over
    // before the screen is pushed.
    if (const auto user = school::currentUser(); user && sendTargetHasSchoolWideRole(user->Roles))
        holder->setArrSpecialOrginKey(
            {specialTargetEntry("全校师生", "all"), specialTargetEntry("全体老师", "allteacher")});
    pushScreen(navigationController(), screen, BottomBar::Hidden);
}

fd::Ref<ui::UITableViewCell> AnnouncementListViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                   ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<AnnouncementListCell>(
        table.dequeueReusableCellWithIdentifier(AnnouncementListCell::kReuseIdentifier));
    if (!cell)
        cell = fd::make<AnnouncementListCell>();
    const auto& rows = fakeData();
    // The cast covers negative rows too: -1 becomes a huge unsigned number and fails the same
    // test. The table still needs a cell, so an unfilled one is returned.
    if (static_cast<std::size_t>(indexPath.row) >= rows.size())
        return cell;
    PostRecord* record = announcementListRecord(rows[static_cast<std::size_t>(indexPath.row)]);
    if (!record)
        return cell;
    cell->fill(*record, AnnouncementListCell::Form::List);
    fd::Weak<AnnouncementListViewController> weak = fd::weakAs<AnnouncementListViewController>(this);
    // The sender's id is copied into the block. A captured record pointer could dangle once
    // BindLocalData has replaced the rows.
    cell->setAnnoucementListAuthorClickBlock([weak, userId = record->P_UserID] {
        if (auto self = weak.lock())
            school::showProfile(self->navigationController(), userId);
    });
    return cell;
}

double AnnouncementListViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    const auto& rows = fakeData();
    if (static_cast<std::size_t>(indexPath.row) >= rows.size())
        return AnnouncementListCell::RowHeight();
    PostRecord* record = announcementListRecord(rows[static_cast<std::size_t>(indexPath.row)]);
    // Has to be the list form's height, because fill sizes the card with the same function. A row
    // that can't be read gets the full 330.
    return record ? AnnouncementListCell::listRowHeight(*record) : AnnouncementListCell::RowHeight();
}

void AnnouncementListViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    const auto& rows = fakeData();
    if (static_cast<std::size_t>(indexPath.row) >= rows.size())
        return;
    auto detail = fd::make<AnnoucementDetailViewController>();
    // Hands over a shared reference rather than the borrowed pointer, so the detail screen doesn't
    // depend on the list still holding the row.
    detail->setData(std::dynamic_pointer_cast<PostRecord>(rows[static_cast<std::size_t>(indexPath.row)]));
    pushScreen(navigationController(), detail, BottomBar::Hidden);
}

} // namespace tov
