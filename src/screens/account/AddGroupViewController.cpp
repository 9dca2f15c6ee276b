/*
 * Lets the user tick whole organisations and, one level down, single members, and carries both
 * choices through two screens. The organisation screen gives the member screen its two lists and
 * its completion block, and the cells write their ticks straight into those lists. Done on either
 * screen ends in the block when one is set, otherwise in the naming screen, which gets the choice
 * as JSON. Both screens load page by page and drop replies that arrive after they are gone.
 */
#include "screens/account/AddGroupViewController.h"

#include "core/api/QandeliOSUtil.h"
#include "core/requests/organization/OrganizationListRequest.h"
#include "core/requests/organization/OrganizationUserListRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "model/organization/OrganizationListResponse.h"
#include "model/organization/OrganizationUserListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/ContactScreens.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"

namespace tov {

TOV_DEFINE_OBJECT(AddGroupViewController);
TOV_DEFINE_OBJECT(AddGroupUserViewController);

std::string addGroupUserJson(const ChosenEntries& organisations, const ChosenEntries& users)
{
    // The users go first here, the reverse of this function's own parameters. A null list counts
    // as an empty one.
    return sendTargetSetJson(users ? *users : std::vector<fd::Value>{},
                             organisations ? *organisations : std::vector<fd::Value>{});
}

namespace {

void addGroupPushNaming(ui::UIViewController& from, const ChosenEntries& organisations, const ChosenEntries& users)
{
    auto naming = std::dynamic_pointer_cast<AddGroupDoneViewController>(screenNamed("AddGroupDoneViewController"));
    if (!naming)
        return;
    // The JSON is a snapshot of the lists at this moment. Ticks changed after coming back reach a
    // naming screen only when done is pressed again.
    naming->setUserJson(addGroupUserJson(organisations, users));
    pushScreen(from.navigationController(), naming, BottomBar::Hidden);
}

} // namespace

// ---- organisation level ----------------------------------------------------------------------------

void AddGroupViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    contactsNavigation(*this, "添加组员");
    setNavRightTitleWithAction("完成", weak_from_this(), ImageBarButtonItem::action(&AddGroupViewController::actionDone));
}

void AddGroupViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void AddGroupViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<AddGroupViewController> weak = fd::weakAs<AddGroupViewController>(this);
    OrganizationListRequest::Instance()->OrganizationList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<OrganizationListResponse>(asked, result);
        },
        contactsCurrentUserID(), asked.page, asked.size);
}

fd::Ref<ui::UITableViewCell> AddGroupViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                           ui::IndexPath indexPath)
{
    auto cell = dequeueAddressBookCell(table);
    const auto organisation =
        std::dynamic_pointer_cast<OrganizationListResponseList>(fakeData().at(static_cast<std::size_t>(indexPath.row)));
    cell->mainImage().setImage(ui::NamedImages::named("班级"));
    if (!organisation)
        return cell;
    cell->lblName().setText(organisation->O_Name.stringValue());
    // The block keeps the shared list itself, not the screen, so a cell does not keep its screen
    // alive. A different list given to the setter reaches a cell only when it is bound again.
    const ChosenEntries chosen = arrSOrgin_;
    const fd::Value name = organisation->O_Name;
    const fd::Value id = organisation->OrganizationID;
    // Entries are matched by ID, not by name. The test before adding keeps one entry for an ID
    // even if it is reported as checked twice.
    cell->setAddressBookCheckBlock([chosen, name, id](bool checked) {
        if (checked) {
            if (!chosenHolds(*chosen, "OrganizationID", id))
                chosen->push_back(organisationEntry(name, id));
        } else {
            chosenRemove(*chosen, "OrganizationID", id);
        }
    });
    // Ticks follow the chosen list on every bind, reused cells included.
    cell->setChecked(chosenHolds(*arrSOrgin_, "OrganizationID", id));
    return cell;
}

double AddGroupViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void AddGroupViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return;
    const auto organisation = std::dynamic_pointer_cast<OrganizationListResponseList>(fakeData()[indexPath.row]);
    auto cell = std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath(indexPath));
    // A tap on a ticked organisation only unticks it: actionCheck flips the state to false and the
    // block removes the entry. Members can be opened only while the organisation as a whole is not
    // chosen.
    if (cell && cell->checked()) {
        cell->actionCheck();
        table.deselectRowAtIndexPath(indexPath, true);
        return;
    }
    table.deselectRowAtIndexPath(indexPath, true);
    if (!organisation)
        return;
    // The ID is handed over as a property while the screen is made, so it is in place before the
    // push and the first load.
    auto members = std::dynamic_pointer_cast<AddGroupUserViewController>(
        screenNamed("AddGroupUserViewController", {{"organizationId", organisation->OrganizationID}}));
    if (!members)
        return;
    // These are the same lists, not copies. A member ticked on the next screen is at once in
    // arrSUser_ here, so done sees the same choice on both levels.
    members->setArrSOrgin(arrSOrgin_);
    members->setArrSUser(arrSUser_);
    // Has to be set before the push, because the member screen's viewDidLoad reads it for the
    // navigation bar.
    members->setTitle(organisation->O_Name.stringValue());
    if (done_)
        members->setSelectGroupUserDoneBlock(done_);
    pushScreen(navigationController(), members, BottomBar::Hidden);
}

void AddGroupViewController::actionDone()
{
    // One entry in either list is enough: a single organisation without any members passes.
    if (arrSOrgin_->empty() && arrSUser_->empty()) {
        QandeliOSUtil::showTextHUD("请先选择群组成员", viewRef());
        return;
    }
    // With a block set, this screen neither pushes nor pops anything itself; the block's owner
    // decides what comes next.
    if (done_) {
        done_(arrSOrgin_, arrSUser_);
        return;
    }
    addGroupPushNaming(*this, arrSOrgin_, arrSUser_);
}

// ---- member level --------------------------------------------------------------------------------

void AddGroupUserViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    // The back button runs actionBack instead of a plain return, so the lists are handed over on
    // the way.
    showNavWithTitle(title(), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"),
                     ImageBarButtonItem::action(&AddGroupUserViewController::actionBack), nullptr, nullptr);
    setNavRightTitleWithAction("完成", weak_from_this(),
                               ImageBarButtonItem::action(&AddGroupUserViewController::actionDone));
}

void AddGroupUserViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void AddGroupUserViewController::GetDataSource()
{
    if (organizationId_.isNilOrNull())
        return;
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<AddGroupUserViewController> weak = fd::weakAs<AddGroupUserViewController>(this);
    OrganizationUserListRequest::Instance()->OrganizationUserList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<OrganizationUserListResponse>(asked, result);
        },
        organizationId_, asked.page, asked.size);
}

fd::Ref<ui::UITableViewCell> AddGroupUserViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                               ui::IndexPath indexPath)
{
    auto cell = dequeueAddressBookCell(table);
    const auto member = std::dynamic_pointer_cast<OrganizationUserListResponseList>(
        fakeData().at(static_cast<std::size_t>(indexPath.row)));
    cell->mainImage().setImage(ui::NamedImages::named("班级"));
    if (!member)
        return cell;
    cell->lblName().setText(member->U_CName.stringValue());
    // The same shared list serves the members of every organisation. A person listed in two of
    // them under one UserID is held once and shows ticked in both.
    const ChosenEntries chosen = arrSUser_;
    const fd::Value name = member->U_CName;
    const fd::Value id = member->UserID;
    cell->setAddressBookCheckBlock([chosen, name, id](bool checked) {
        if (checked) {
            if (!chosenHolds(*chosen, "UserID", id))
                chosen->push_back(userEntry(name, id));
        } else {
            chosenRemove(*chosen, "UserID", id);
        }
    });
    cell->setChecked(chosenHolds(*arrSUser_, "UserID", id));
    return cell;
}

double AddGroupUserViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void AddGroupUserViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    // A tap on the row does the same as a tap on the check box. When the table has no cell for the
    // row, the choice stays as it is.
    if (auto cell = std::dynamic_pointer_cast<AddressBookCell>(table.cellForRowAtIndexPath(indexPath)))
        cell->actionCheck();
    table.deselectRowAtIndexPath(indexPath, true);
}

void AddGroupUserViewController::actionBack()
{
    // Looks for the organisation level in the stack, since it needs that screen to receive the
    // lists. When it is not there, the screen simply returns.
    auto level = std::dynamic_pointer_cast<AddGroupViewController>(contactsFindInStack(*this, "AddGroupViewController"));
    if (!level) {
        returnParent();
        return;
    }
    // After a normal push both screens already share these lists; the handover matters when this
    // screen was given others.
    level->setArrSUser(arrSUser_);
    level->setArrSOrgin(arrSOrgin_);
    if (auto* navigation = navigationController())
        navigation->popToViewController(*level, true);
}

void AddGroupUserViewController::actionDone()
{
    // The block comes before the empty test, so it can receive two empty lists from here, while
    // the organisation level stops those first.
    if (done_) {
        done_(arrSOrgin_, arrSUser_);
        return;
    }
    if (arrSOrgin_->empty() && arrSUser_->empty()) {
        QandeliOSUtil::showTextHUD("请先选择群组成员", viewRef());
        return;
    }
    addGroupPushNaming(*this, arrSOrgin_, arrSUser_);
}

} // namespace tov
