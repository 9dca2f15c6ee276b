/*
 * Shows two paged lists: the user's organizations, and the members of the one that was tapped.
 * Both work alike: GetDataSource asks for a page, the base's handleListReply takes the answer, and
 * the table callbacks read the rows from fakeData() by index. The first list opens the second by
 * class name and gives it the organization's id, without which the second requests nothing.
 * Callbacks hold the screens weakly, so an answer that arrives after a screen is gone is dropped.
 * The member list also reorders its rows after each reply.
 */
#include "screens/account/ClassViewController.h"

#include "core/Tool.h"
#include "core/requests/organization/OrganizationListRequest.h"
#include "core/requests/organization/OrganizationUserListRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "model/organization/OrganizationListResponse.h"
#include "model/organization/OrganizationUserListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/ContactScreens.h"
#include "uikit/NamedImages.h"

#include <algorithm>

namespace tov {

TOV_DEFINE_OBJECT(ClassViewController);
TOV_DEFINE_OBJECT(ClassDetailViewController);

// ---- class list ---------------------------------------------------------------------------------

void ClassViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    contactsNavigation(*this, "我的幼儿园");
    setNavRightTitleWithAction("加好友", weak_from_this(), ImageBarButtonItem::action(&ClassViewController::actionAddFriends));
}

void ClassViewController::InitTableView()
{
    contactsMakeTable(*this);
}

// The request is copied into the callback, so the reply is handled with the page and size it was
// asked for, even if the screen's paging has moved on meanwhile.
void ClassViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    // A strong reference in the callback would keep a closed screen alive until the server
    // answers.
    fd::Weak<ClassViewController> weak = fd::weakAs<ClassViewController>(this);
    OrganizationListRequest::Instance()->OrganizationList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<OrganizationListResponse>(asked, result);
        },
        contactsCurrentUserID(), asked.page, asked.size);
}

void ClassViewController::actionAddFriends()
{
    pushScreenNamed(navigationController(), "AddFriendsViewController");
}

fd::Ref<ui::UITableViewCell> ClassViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    auto cell = dequeueAddressBookCell(table);
    // A row of another type casts to null. The name is then set to empty, so a reused cell cannot
    // go on showing an earlier name.
    const auto* one = dynamic_cast<OrganizationListResponseList*>(fakeData().at(indexPath.row).get());
    cell->mainImage().setImage(ui::NamedImages::named("班级"));
    cell->lblName().setText(one ? one->O_Name.stringValue() : "");
    return cell;
}

double ClassViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void ClassViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    table.deselectRowAtIndexPath(indexPath, true);
    // Guards the unchecked index below against a tap on a row that is no longer in the list. A
    // negative row turns into a huge unsigned number and is refused too.
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return;
    const auto* one = dynamic_cast<OrganizationListResponseList*>(fakeData()[indexPath.row].get());
    if (!one)
        return;
    // The key has to match the property name registered in the header, which leads to
    // setOrganizationId.
    auto detail = screenNamed("ClassDetailViewController", {{"organizationId", one->OrganizationID}});
    if (!detail)
        return;
    // Set before the push, because the detail screen's viewDidLoad reads title() for its
    // navigation bar.
    detail->setTitle(one->O_Name.stringValue());
    pushScreen(navigationController(), detail, BottomBar::Shown);
}

// ---- class members -------------------------------------------------------------------------------

namespace {

// Sort key for the member list. A row that is not a member record counts as no teacher and lands
// in the second group.
bool classDetailIsTeacher(const ListPagingRule::Row& row)
{
    const auto* member = dynamic_cast<OrganizationUserListResponseList*>(row.get());
    return member && contactsHasTeacherRole(member->Roles);
}

} // namespace

void ClassDetailViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    // The title comes from whoever opened the screen; without one the bar gets an empty string.
    contactsNavigation(*this, title().value_or(""));
    setNavRightTitleWithAction("加好友", weak_from_this(),
                               ImageBarButtonItem::action(&ClassDetailViewController::actionAddFriends));
}

void ClassDetailViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void ClassDetailViewController::GetDataSource()
{
    // Without an organization there is nothing to ask for, so no request goes out and no reply
    // will come.
    if (organizationId_.isNilOrNull())
        return;
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<ClassDetailViewController> weak = fd::weakAs<ClassDetailViewController>(this);
    OrganizationUserListRequest::Instance()->OrganizationUserList(
        [weak, asked](const QandelResult& result) {
            auto self = weak.lock();
            if (!self)
                return;
            self->handleListReply<OrganizationUserListResponse>(asked, result);
            // Teachers first across every page, each group in its order.
            auto& rows = self->mutableFakeData();
            // Must be stable to keep the order within both groups. With parents A, B and teachers
            // T1, T2, the rows A, T1, B, T2 become T1, T2, A, B; when C, T3 follow, the result is
            // T1, T2, T3, A, B, C. Rows already in this order stay as they are, so a reply that
            // adds nothing does no harm.
            std::stable_partition(rows.begin(), rows.end(), classDetailIsTeacher);
            // Cells and taps find their row by index, so the table has to be reloaded after the
            // rows have moved; otherwise a tap could open a different member from the one shown.
            if (self->mainTableView())
                self->mainTableView()->reloadData();
        },
        organizationId_, asked.page, asked.size);
}

void ClassDetailViewController::actionAddFriends()
{
    pushScreenNamed(navigationController(), "AddFriendsViewController");
}

fd::Ref<ui::UITableViewCell> ClassDetailViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                              ui::IndexPath indexPath)
{
    auto cell = dequeueAddressBookCell(table);
    cell->setAccessoryType(ui::UITableViewCellAccessoryType::None);
    cell->btnJiantou().setHidden(true);
    const auto* member = dynamic_cast<OrganizationUserListResponseList*>(fakeData().at(indexPath.row).get());
    if (!member)
        return cell;
    Tool::setImageWithCache(member->U_Avatar.stringValue(), cell->mainImageRef(), ui::NamedImages::named("班级"));
    cell->lblName().setText(member->U_CName.stringValue());
    // Hidden first for each member, so that a cell reused from a teacher does not carry the label
    // over; only a teacher then gets a role name.
    cell->lblRoleName().setHidden(true);
    if (contactsHasTeacherRole(member->Roles))
        cell->setRoleName("老师");
    return cell;
}

double ClassDetailViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void ClassDetailViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    table.deselectRowAtIndexPath(indexPath, true);
    // Same guard as in the class list: the index below is unchecked.
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return;
    const auto* member = dynamic_cast<OrganizationUserListResponseList*>(fakeData()[indexPath.row].get());
    if (!member)
        return;
    // Hands over what this row already holds, each value under the property name the opened screen
    // is to receive it by.
    pushScreenNamed(navigationController(), "PersonalInfoViewController",
                    {{"toUserId", member->UserID},
                     {"U_Avatar", member->U_Avatar},
                     {"U_LoginName", member->U_LoginName},
                     {"U_CName", member->U_CName},
                     {"showMessage", fd::Value(true)}},
                    BottomBar::Shown);
}

} // namespace tov
