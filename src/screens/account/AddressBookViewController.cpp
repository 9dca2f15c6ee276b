/*
 * Runs a sectioned list in which section 0 holds the fixed rows and section n shows the friends
 * filed under arrPY_[n - 1]. viewWillAppear starts a load when the signed-in user differs from the
 * one last shown; GetDataSource asks for a page and friendListAnswered gives its friends letters,
 * hands the rows to the base class and asks again while the server reports more. rowsChanged files
 * the new rows into sections_, which the table callbacks read through sectionRows. arrPY_,
 * sections_ and the base class's row list describe the same friends, so they have to be emptied
 * together.
 */
#include "screens/account/AddressBookViewController.h"

#include "core/Tool.h"
#include "core/requests/friend/FriendFriendListRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/text/NSStringTrim.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Font.h"
#include "model/friend/FriendFriendListResponse.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "screens/ScreenNav.h"
#include "screens/account/AddressBook.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/ContactScreens.h"
#include "storage/SqliteHelper.h"
#include "uikit/NamedImages.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarItem.h"

#include <algorithm>

namespace tov {

TOV_DEFINE_OBJECT(AddressBookViewController);

namespace {

constexpr int kAddressBookNewFriendsType = 6;
constexpr const char* kAddressBookUnreadNotification = "UnreadMessageNotification";

// The pointer is borrowed: the row still owns the object. A null row, or one of another type,
// gives null, so callers test the result before using it.
FriendFriendListResponseList* addressBookFriend(const ListPagingRule::Row& row)
{
    return dynamic_cast<FriendFriendListResponseList*>(row.get());
}

} // namespace

AddressBookViewController::AddressBookViewController()
{
    setShowRefresh(false);
}

void AddressBookViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    setTitle(std::string("通讯录"));
    navigationItem().setHidesBackButton(true);
    setNavRightTitleWithAction("加好友", weak_from_this(), ImageBarButtonItem::action(&AddressBookViewController::actionAddFriends));
    // Without a school configuration showClass_ keeps its initial true, so the class row is shown.
    if (const auto& conf = GetSchoolConfResponse::GetInstance()->Obj)
        showClass_ = conf->C_ShowMyClass;
    // The observer is held by this screen, so its block takes a weak reference; a strong one would
    // form a cycle and keep the screen alive.
    fd::Weak<AddressBookViewController> weak = fd::weakAs<AddressBookViewController>(this);
    unreadObserver_ = fd::NotificationCenter::defaultCenter().subscribe(
        kAddressBookUnreadNotification, fd::Value(), [weak](const fd::Notification&) {
            if (auto self = weak.lock())
                self->UnreadMessageUpdate();
        });
}

void AddressBookViewController::InitTableView()
{
    // The header callbacks hand out searchView_ and read its height without a null check, so it
    // must be set before the table asks for section 0.
    contactsMakeTable(*this);
    auto bar = contactsSearchBar("搜索", fd::weakAs<ui::UITextFieldDelegate>(this));
    searchView_ = bar.band;
    txtSearch_ = bar.field;
    txtSearch_->layer().setCornerRadius(5);
}

void AddressBookViewController::viewWillAppear(bool animated)
{
    BaseListViewController::viewWillAppear(animated);
    const auto user = contactsCurrentUser();
    const fd::Value userId = user ? user->UserID : fd::Value();
    // Coming back to the tab with the same user keeps the loaded friends. With no user signed in
    // this block is skipped too, and what was held stays.
    if (user && !(userId == currentShowUserID_)) {
        currentShowUserID_ = userId;
        newFriendsCount_.reset();
        // The letters, the page number and the held rows go back to their start before the new
        // request, so the first answer for this user doesn't add to the previous user's friends.
        arrPY_.clear();
        setPageIndex(1);
        mutableFakeData().clear();
        // With the row list now empty, this call sees filed_ above the size and empties sections_
        // as well. Leaving it out would let the old friends stay filed until the next page
        // arrives.
        fileNewRows();
        if (mainTableView())
            mainTableView()->reloadData();
        GetDataSource();
        const bool teacher = AuthorityHelper::checkTeachRight(user->Roles);
        // The group row comes and goes with the teaching right, which changes the row count of
        // section 0, so the table has to be reloaded when the flag flips.
        if (teacher != showGroup_) {
            showGroup_ = teacher;
            if (mainTableView())
                mainTableView()->reloadData();
        }
    }
    // Runs on each appearance, whether or not the user changed, so the count is read afresh from
    // the store.
    UnreadMessageUpdate();
}

void AddressBookViewController::GetDataSource()
{
    const fd::Value userId = contactsCurrentUserID();
    if (userId.isNil())
        return;
    // The request is copied into the callback so that the answer can be compared with the page
    // wanted at the time it arrives.
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<AddressBookViewController> weak = fd::weakAs<AddressBookViewController>(this);
    FriendFriendListRequest::Instance()->FriendList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->friendListAnswered(asked, result);
        },
        userId.stringValue(), asked.page, asked.size);
}

void AddressBookViewController::friendListAnswered(const ListPagingRule::Request& asked, const QandelResult& result)
{
    if (!result) {
        DataSourceCallBackNormal(asked);
        return;
    }
    // An answer for a page no longer wanted is dropped here, before it can add letters or rows.
    // This covers a list that was set back to page 1 while the request was under way.
    if (asked != pageRequest())
        return;
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        DataSourceCallBackNormalWithNoError(asked);
        return;
    }
    // A reply of an unexpected type ends the load with no rows and no next page, so the paging
    // below doesn't go on.
    auto reply = std::dynamic_pointer_cast<FriendFriendListResponse>(*result);
    if (!reply) {
        DataSourceCallBackHandle(asked, std::nullopt, false);
        return;
    }
    // Letters are written into the friends before the rows are handed over, because fileNewRows
    // files by U_CNamePY. Null entries get no letter here and are passed over again when filing.
    for (const auto& one : reply->List) {
        if (!one)
            continue;
        const std::string letter = AddressBook::sectionLetter(one->U_CName.isText() ? one->U_CName.text() : "");
        one->U_CNamePY = fd::Value(letter);
        // A letter is added once however many friends share it, since an entry in arrPY_ becomes a
        // section of its own.
        if (std::find(arrPY_.begin(), arrPY_.end(), letter) == arrPY_.end())
            arrPY_.push_back(letter);
    }
    // A later page can bring a letter that sorts between two held ones: "A", "C" plus "B" moves
    // "C" from section 2 to section 3. Section numbers are therefore looked up in arrPY_ at each
    // use and not stored.
    std::sort(arrPY_.begin(), arrPY_.end());
    const bool isNext = reply->Property && reply->Property->IsNext;
    DataSourceCallBackHandle(asked, std::vector<Row>(reply->List.begin(), reply->List.end()), isNext);
    // The whole friend list is shown: go on while the server has more.
    if (isNext)
        GetDataSource();
}

bool AddressBookViewController::rowsChanged(const ListPagingRule::Request& asked,
                                            const std::optional<std::vector<Row>>& rows)
{
    // Filing comes before the base class handles the change, so sections_ already matches the held
    // rows if that leads the table to ask for them.
    fileNewRows();
    return BaseListViewController::rowsChanged(asked, rows);
}

void AddressBookViewController::fileNewRows()
{
    // Pages add rows at the end; anything else replaces or empties them all.
    const std::vector<Row>& rows = fakeData();
    // With 50 rows filed and a page of 50 added, row 49 is still lastFiled_ and filing resumes at
    // row 50. If the list shrank to 20, or row 49 is now another object, everything is filed
    // again. The size test must come first, as it keeps the index within the list.
    if (filed_ > rows.size() || (filed_ > 0 && rows[filed_ - 1] != lastFiled_)) {
        sections_.clear();
        filed_ = 0;
    }
    // Rows of another type or without a letter count as filed but land in no section.
    for (; filed_ < rows.size(); ++filed_) {
        const auto* one = addressBookFriend(rows[filed_]);
        if (one && one->U_CNamePY.isText())
            sections_[std::string(one->U_CNamePY.text())].push_back(rows[filed_]);
    }
    lastFiled_ = filed_ > 0 ? rows[filed_ - 1] : nullptr;
}

const std::vector<ListPagingRule::Row>& AddressBookViewController::friendsUnder(std::string_view letter) const
{
    // The result is a reference, so the empty answer needs an object that outlives the call. The
    // map's std::less<> lets find take the string_view without building a string.
    static const std::vector<Row> none;
    const auto found = sections_.find(letter);
    return found == sections_.end() ? none : found->second;
}

const std::vector<ListPagingRule::Row>& AddressBookViewController::sectionRows(int section) const
{
    // Section 1 gives index 0. Section 0 would give -1, which becomes the largest size_t, fails
    // the range test and yields the empty list.
    const auto index = static_cast<std::size_t>(section - 1);
    static const std::vector<Row> none;
    return index < arrPY_.size() ? friendsUnder(arrPY_[index]) : none;
}

int AddressBookViewController::newFriendsCount()
{
    // The store is read when no count is held; resetting newFriendsCount_ is what forces a new
    // read.
    if (!newFriendsCount_)
        newFriendsCount_ =
            SqliteHelper::getUnreadMessageCounts(contactsCurrentUserID(), fd::Value(kAddressBookNewFriendsType));
    return *newFriendsCount_;
}

// Row numbers in section 0 depend on the two flags: with both set the new-friends row is row 2,
// with neither it is row 0. The callbacks must therefore go through this list and not use fixed
// numbers.
std::vector<AddressBookViewController::FixedRow> AddressBookViewController::fixedRows() const
{
    std::vector<FixedRow> rows;
    if (showClass_)
        rows.push_back(FixedRow::Class);
    if (showGroup_)
        rows.push_back(FixedRow::Group);
    rows.push_back(FixedRow::NewFriends);
    return rows;
}

void AddressBookViewController::UnreadMessageUpdate()
{
    // The held count is dropped first; otherwise the next line would return the old number and the
    // badge would not follow the store.
    newFriendsCount_.reset();
    const int count = newFriendsCount();
    if (count > 0) {
        if (mainTableView())
            mainTableView()->reloadData();
        tabBarItem().setBadgeValue(std::to_string(count));
    } else {
        tabBarItem().setBadgeValue(std::nullopt);
    }
}

int AddressBookViewController::numberOfSectionsInTableView(ui::UITableView&)
{
    // Three letters make four sections, the extra one being the fixed rows.
    return 1 + static_cast<int>(arrPY_.size());
}

int AddressBookViewController::numberOfRowsInSection(ui::UITableView&, int section)
{
    if (section == 0)
        return static_cast<int>(fixedRows().size());
    return static_cast<int>(sectionRows(section).size());
}

fd::Ref<ui::UITableViewCell> AddressBookViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                              ui::IndexPath indexPath)
{
    if (indexPath.section == 0) {
        const auto rows = fixedRows();
        const FixedRow row = rows.at(static_cast<std::size_t>(indexPath.row));
        // The row's name and picture.
        const std::pair<const char*, const char*> shown = row == FixedRow::Class   ? std::pair("班级", "班级")
                                                          : row == FixedRow::Group ? std::pair("群组发送", "group")
                                                                                   : std::pair("新的朋友", "新的好友");
        auto cell = addressBookRow(table, shown.first, ui::NamedImages::named(shown.second));
        // The cell may come from the reuse pool, so the count is hidden first; showCount then
        // brings it back on the new-friends row when the count is above 0.
        cell->lblCount().setHidden(true);
        if (row == FixedRow::NewFriends)
            cell->showCount(newFriendsCount());
        return cell;
    }
    const auto& rows = sectionRows(indexPath.section);
    const auto* one = addressBookFriend(rows.at(static_cast<std::size_t>(indexPath.row)));
    auto cell = addressBookRow(table, one ? one->U_CName.stringValue() : "", ui::NamedImages::named("img_list2"),
                               one ? one->U_Avatar.stringValue() : "");
    cell->lblCount().setHidden(true);
    cell->btnJiantou().setHidden(true);
    return cell;
}

double AddressBookViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

double AddressBookViewController::heightForHeaderInSection(ui::UITableView&, int section)
{
    return section == 0 ? searchView_->frame().size.height : 24;
}

fd::Ref<ui::UIView> AddressBookViewController::viewForHeaderInSection(ui::UITableView&, int section)
{
    if (section == 0)
        return searchView_;
    const auto index = static_cast<std::size_t>(section - 1);
    // The letter is also the key of the kept header, so a header stays right for its letter even
    // when new letters shift the section numbers.
    const std::string letter = index < arrPY_.size() ? arrPY_[index] : "";
    // One header per letter, answered again at every reload: the table keeps
    // a header it is given again, and redraws nothing for it.
    fd::Ref<ui::UIView>& header = letterHeaders_[letter];
    if (header)
        return header;
    header = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 24}});
    header->setBackgroundColor(Tool::StringToRGBColor("#c5d9e5"));
    auto label = fd::make<ui::UILabel>(ui::Rect{{15, 0}, {305, 24}});
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(Tool::StringToRGBColor("#858585"));
    label->setText(letter);
    header->addSubview(label);
    return header;
}

void AddressBookViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 0) {
        const auto rows = fixedRows();
        switch (rows.at(static_cast<std::size_t>(indexPath.row))) {
        case FixedRow::Class:
            actionShowClassView();
            return;
        case FixedRow::Group:
            actionSendByGroup();
            return;
        case FixedRow::NewFriends:
            SqliteHelper::ResetUnreadMessage(contactsCurrentUserID(), fd::Value(kAddressBookNewFriendsType));
            // The held count is set along with the store, so a later request for this row shows no
            // badge. The cell on screen is changed directly, and a row without a visible cell is
            // passed over.
            newFriendsCount_ = 0;
            if (auto cell = std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath(indexPath)))
                cell->lblCount().setHidden(true);
            pushScreenNamed(navigationController(), "TempFriendViewController");
            return;
        }
        return;
    }
    if (fakeData().empty())
        return;
    const auto& rows = sectionRows(indexPath.section);
    // The lookup goes through the same sectionRows as the cell, so the tapped row and the opened
    // chat belong to the same friend.
    const auto* one = addressBookFriend(rows.at(static_cast<std::size_t>(indexPath.row)));
    const auto user = contactsCurrentUser();
    if (!one || !user)
        return;
    contactsOpenChat(navigationController(), *user, one->U_LoginName, one->U_CName, one->U_Avatar);
}

void AddressBookViewController::scrollViewWillBeginDragging(ui::UIScrollView& scrollView)
{
    BaseListViewController::scrollViewWillBeginDragging(scrollView);
    if (txtSearch_)
        txtSearch_->resignFirstResponder();
}

bool AddressBookViewController::textFieldShouldReturn(ui::UITextField& field)
{
    const std::string code = field.text();
    // Text that counts as empty opens nothing and leaves the keyboard up. Otherwise the text is
    // passed on as typed, without trimming.
    if (NSStringTrim::isNull(fd::Value(code)))
        return false;
    view().endEditing(true);
    pushScreenNamed(navigationController(), "FriendSearchResultViewController", {{"code", fd::Value(code)}});
    return true;
}

bool AddressBookViewController::textFieldShouldClear(ui::UITextField& field)
{
    return contactsClearSearch(field, *this);
}

void AddressBookViewController::actionAddFriends()
{
    pushScreenNamed(navigationController(), "AddFriendsViewController");
}

void AddressBookViewController::actionShowClassView()
{
    pushScreenNamed(navigationController(), "ClassViewController");
}

void AddressBookViewController::actionSendByGroup()
{
    pushScreenNamed(navigationController(), "GroupViewController");
}

} // namespace tov
