/*
 * Loads three friend lists through different requests but handles every reply the same way. Each
 * GetDataSource notes the page request, sends its own query and passes the reply, with that page
 * request, to answered, which ends the load and hands over the rows. Rows stay plain objects whose
 * fields are read by property name, so the cells and the row tap work for each of the replies. The
 * request callbacks hold their screen weakly, and a reply that arrives after the screen is gone is
 * dropped.
 */
#include "screens/account/AddFriendsViewController.h"

#include "core/Tool.h"
#include "core/requests/friend/ContactFirendSerarchRequest.h"
#include "core/requests/friend/FriendFirendSerarchRequest.h"
#include "core/requests/friend/TempFriendListRequest.h"
#include "core/text/NSStringTrim.h"
#include "dispatch/Queue.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Text.h"
#include "model/BaseListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/ContactScreens.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/NamedImages.h"

namespace tov {

TOV_DEFINE_OBJECT(FriendFindingListViewController);
TOV_DEFINE_OBJECT(AddFriendsViewController);
TOV_DEFINE_OBJECT(FriendSearchResultViewController);
TOV_DEFINE_OBJECT(TempFriendViewController);

namespace {

// A row's field by name (the three replies' rows share the user fields).
fd::Value friendFindingField(const fd::Ref<fd::Object>& row, std::string_view name)
{
    // A null row, or a class without a property of that name, gives an empty value instead of
    // failing, so callers can ask for a field without knowing the row's class.
    const fd::Class* type = row ? row->objectClass() : nullptr;
    const fd::Property* property = type ? type->findProperty(name) : nullptr;
    return property ? property->get(*row) : fd::Value();
}

bool friendFindingBlank(const fd::Value& text)
{
    // The null test comes first, so only a value that passes it is trimmed. Typed text of two
    // spaces trims to nothing and counts as blank.
    return NSStringTrim::isNull(text) ||
           fd::text::trim(text.stringValue(), fd::text::CharacterSet::WhitespaceAndNewlines).empty();
}

} // namespace

void FriendFindingListViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void FriendFindingListViewController::answered(const ListPagingRule::Request& asked, const QandelResult& result)
{
    // Without a reply there is neither a message nor a list to read, but the load still has to be
    // ended for the request that asked.
    if (!result) {
        DataSourceCallBackNormal(asked);
        return;
    }
    // A reply to a page request the list has since moved on from is dropped here, before
    // handleMessage sees it and before its rows can reach the list.
    if (asked != pageRequest())
        return;
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        DataSourceCallBackNormalWithNoError(asked);
        return;
    }
    // The rows of any of the three replies: their List by name.
    const auto& reply = *result;
    const fd::Value list = friendFindingField(reply, "List");
    std::vector<Row> rows;
    // Items that hold no object are skipped, so the row count can be smaller than the reply's
    // list.
    for (const fd::Value& item : list)
        if (auto object = item.object())
            rows.push_back(object);
    // The next-page flag needs a list reply with a Property record; when either is lacking, the
    // flag goes out as false.
    const auto* listReply = dynamic_cast<const BaseListResponse*>(reply.get());
    DataSourceCallBackHandle(asked, rows, listReply && listReply->Property && listReply->Property->IsNext);
}

void FriendFindingListViewController::answerNothing(const ListPagingRule::Request& asked)
{
    fd::Weak<FriendFindingListViewController> weak = fd::weakAs<FriendFindingListViewController>(this);
    // Waits 0.1 seconds on the main queue, so the load ends after the GetDataSource call that
    // started it has returned. The rows go over as nullopt rather than as an empty list.
    dispatch::Queue::main()->after(0.1, [weak, asked] {
        if (auto self = weak.lock())
            self->DataSourceCallBackHandle(asked, std::nullopt, false);
    });
}

fd::Ref<ui::UITableViewCell> FriendFindingListViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                    ui::IndexPath indexPath)
{
    const auto& row = fakeData().at(static_cast<std::size_t>(indexPath.row));
    std::optional<std::string> head;
    // Left unset when the subclass turns heads off, which makes addressBookRow show the fixed
    // picture without loading anything.
    if (loadsHeads())
        head = friendFindingField(row, "U_Avatar").stringValue();
    return addressBookRow(table, friendFindingField(row, "U_CName").stringValue(), ui::NamedImages::named("班级"),
                          head);
}

double FriendFindingListViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void FriendFindingListViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    table.deselectRowAtIndexPath(indexPath, true);
    // The index comes from the table, so it is checked against the current data before the row is
    // read.
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return;
    const auto& row = fakeData()[indexPath.row];
    // The profile receives its values by property name. The last two depend on the subclass:
    // people search passes false and false, contact search true and false, pending requests false
    // and true.
    pushScreenNamed(navigationController(), "PersonalInfoViewController",
                    {{"U_LoginName", friendFindingField(row, "U_LoginName")},
                     {"toUserId", friendFindingField(row, "UserID")},
                     {"U_CName", friendFindingField(row, "U_CName")},
                     {"U_Avatar", friendFindingField(row, "U_Avatar")},
                     {"showMessage", fd::Value(profileShowsMessage())},
                     {"hasInvite", fd::Value(profileHasInvite())}});
}

// ---- people search -------------------------------------------------------------------------------

void AddFriendsViewController::viewDidLoad()
{
    FriendFindingListViewController::viewDidLoad();
    contactsNavigation(*this, "添加好友");
}

void AddFriendsViewController::InitTableView()
{
    // The base version runs first, because the search band below becomes the header of the table
    // it sets up.
    FriendFindingListViewController::InitTableView();
    auto bar = contactsSearchBar("请输入手机号或账号", fd::weakAs<ui::UITextFieldDelegate>(this));
    searchView_ = bar.band;
    txtSearch_ = bar.field;
    mainTableView()->setTableHeaderView(searchView_);
}

void AddFriendsViewController::GetDataSource()
{
    // Captured before sending, so that answered can compare the page asked for now with the one
    // the list wants when the reply arrives.
    const ListPagingRule::Request asked = pageRequest();
    // The field exists only once InitTableView has run; until then the code reads as empty and no
    // request is sent.
    const std::string code = txtSearch_ ? txtSearch_->text() : "";
    if (friendFindingBlank(fd::Value(code))) {
        answerNothing(asked);
        return;
    }
    fd::Weak<AddFriendsViewController> weak = fd::weakAs<AddFriendsViewController>(this);
    // The code goes out as typed. Trimming served only the blank test, so " 138" keeps its leading
    // space.
    FriendFirendSerarchRequest::Instance()->FirendSerarch(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->answered(asked, result);
        },
        code);
}

bool AddFriendsViewController::textFieldShouldReturn(ui::UITextField&)
{
    // Starts the search through the refresh header when there is one; GetDataSource is called
    // directly only without it.
    if (header())
        header()->beginRefreshing();
    else
        GetDataSource();
    return true;
}

bool AddFriendsViewController::textFieldShouldClear(ui::UITextField& field)
{
    return contactsClearSearch(field, *this);
}

// ---- contact search --------------------------------------------------------------------------------

void FriendSearchResultViewController::viewDidLoad()
{
    FriendFindingListViewController::viewDidLoad();
    contactsNavigation(*this, "搜索结果");
}

void FriendSearchResultViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    // The code arrives through the setter or the "code" property; unset or blank, it ends the load
    // without a request.
    if (friendFindingBlank(code_)) {
        answerNothing(asked);
        return;
    }
    fd::Weak<FriendSearchResultViewController> weak = fd::weakAs<FriendSearchResultViewController>(this);
    ContactFirendSerarchRequest::Instance()->ContactFirendSerarch(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->answered(asked, result);
        },
        contactsCurrentUserID(), code_.stringValue());
}

// ---- new friends -----------------------------------------------------------------------------------

void TempFriendViewController::viewDidLoad()
{
    FriendFindingListViewController::viewDidLoad();
    contactsNavigation(*this, "新的朋友");
}

void TempFriendViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<TempFriendViewController> weak = fd::weakAs<TempFriendViewController>(this);
    // This list depends on the user's ID alone, so there is no blank case to answer.
    TempFriendListRequest::Instance()->TempFriendList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->answered(asked, result);
        },
        contactsCurrentUserID());
}

} // namespace tov
