/*
 * Shows a paged list of groups and, for a chosen one, a detail screen with its members in a grid.
 * Choosing a row copies the group's id and name into the detail screen before the push, because
 * its viewDidLoad() already uses them for the title and the member request. Replies arrive through
 * callbacks that hold their screen weakly, so a reply to a closed screen is dropped. A deletion
 * finds the list again in the navigation stack, reloads it from page one and pops back to it.
 */
#include "screens/account/GroupViewController.h"

#include "core/Tool.h"
#include "core/requests/organization/DelGroupRequest.h"
#include "core/requests/organization/GroupUserListRequest.h"
#include "core/requests/organization/UserGroupListRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Font.h"
#include "model/organization/GroupUserListResponse.h"
#include "model/organization/UserGroupListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/ContactScreens.h"
#include "screens/school/SendTargetSet.h"
#include "ui/GridCells.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"

namespace tov {

TOV_DEFINE_OBJECT(GroupViewController);
TOV_DEFINE_OBJECT(GroupDetailViewController);

// ---- group list ----------------------------------------------------------------------------------

void GroupViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    contactsNavigation(*this, "群组");
    setNavRightTitleWithAction("建群组", weak_from_this(), ImageBarButtonItem::action(&GroupViewController::actionAddGroup));
}

void GroupViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void GroupViewController::GetDataSource()
{
    // The request is captured before sending and handed back with its reply, so the reply is
    // handled against the page that was asked for and not the one current by then.
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<GroupViewController> weak = fd::weakAs<GroupViewController>(this);
    UserGroupListRequest::Instance()->UserGroupList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<UserGroupListResponse>(asked, result);
        },
        contactsCurrentUserID());
}

void GroupViewController::updateData()
{
    setPageIndex(1);
    mutableFakeData().clear();
    // Reloading right after the clear keeps the table in step with the data:
    // cellForRowAtIndexPath() uses at(), which refuses an index past the end.
    if (mainTableView())
        mainTableView()->reloadData();
    QandeliOSUtil::showLoadingHUD("加载中...", viewRef());
    GetDataSource();
}

void GroupViewController::actionAddGroup()
{
    pushScreenNamed(navigationController(), "AddGroupViewController");
}

fd::Ref<ui::UITableViewCell> GroupViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    // An entry of another type gives null here, and its row is shown with an empty name.
    const auto* group = dynamic_cast<UserGroupListResponseList*>(fakeData().at(indexPath.row).get());
    return addressBookRow(table, group ? group->O_Name.stringValue() : "", ui::NamedImages::named("group"));
}

double GroupViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AddressBookCell::RowHeight();
}

void GroupViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    table.deselectRowAtIndexPath(indexPath, true);
    // A tap may name a row the data no longer has, for instance row 3 just after updateData()
    // emptied the list. It then only loses its highlight. The cast also turns a negative row into
    // a huge number, which this test stops as well.
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return;
    const auto* group = dynamic_cast<UserGroupListResponseList*>(fakeData()[indexPath.row].get());
    if (!group)
        return;
    // The screen is made by class name, so the cast checks that the name really gave a group
    // detail; otherwise nothing is pushed.
    auto detail = std::dynamic_pointer_cast<GroupDetailViewController>(screenNamed("GroupDetailViewController"));
    if (!detail)
        return;
    detail->setGroupID(group->OrganizationID);
    detail->setGroupName(group->O_Name.stringValue());
    // The bar takes its text from title(), while groupName_ feeds the label with the member count,
    // so the name is set twice.
    detail->setTitle(group->O_Name.stringValue());
    pushScreen(navigationController(), detail, BottomBar::Hidden);
}

// ---- group detail --------------------------------------------------------------------------------

namespace {

// Five columns of 62 points make 310, exactly the width of gridBgView_. Changing one number means
// changing the others.
constexpr int kGroupDetailColumns = 5;
constexpr double kGroupDetailColumnWidth = 62;
constexpr double kGroupDetailRowHeight = 105;

} // namespace

void GroupDetailViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    showNavWithTitle(
        title(), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"),
        [](fd::Object& target) {
            if (auto* self = dynamic_cast<BaseViewController*>(&target))
                self->returnParent();
        },
        ui::NamedImages::named("删除"), ImageBarButtonItem::action(&GroupDetailViewController::actionDelete));
    // The item is cast back to its image type to reach the button inside, which shows a picture
    // and so needs a spoken name.
    if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(navigationItem().rightBarButtonItem()))
        item->customButton()->setAccessibilityLabel("删除");
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 400}});
    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{10, 10}, {300, 24}});
    lblTitle_->setFont(gfx::Font::systemFont(15));
    mainView_->addSubview(lblTitle_);
    gridBgView_ = fd::make<ui::UIView>(ui::Rect{{5, 40}, {310, 5}});
    gridBgView_->setBackgroundColor(ui::Color::white());
    gridBgView_->layer().setCornerRadius(5);
    mainView_->addSubview(gridBgView_);
    gridView_ = GridView::initWithFrame({{0, 0}, {kGroupDetailColumnWidth * kGroupDetailColumns, 0}});
    gridView_->setUiGridViewDelegate(fd::weakAs<GridViewDelegate>(this));
    // Scrolling is left to the outer scroll view, whose content size layoutGrid() derives from the
    // grid's bottom edge.
    gridView_->setScrollEnabled(false);
    gridBgView_->addSubview(gridView_);
    auto compose = fd::make<ui::UIButton>(ui::Rect{{15, 60}, {290, 40}});
    compose->setTitle("发公告", ui::UIControlState::Normal);
    compose->setBackgroundColor(Tool::StringToRGBColor("#2f972c"));
    compose->layer().setCornerRadius(5);
    // No field keeps this button: layoutGrid() finds it again by tag 7, so the two numbers must
    // stay equal.
    compose->setTag(7);
    // The screen owns the button through mainView_, so a strong pointer in the button's handler
    // would form a cycle and keep both alive.
    fd::Weak<GroupDetailViewController> weak = fd::weakAs<GroupDetailViewController>(this);
    compose->addTarget(
        weak_from_this(),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->actionAddAnnouncement();
        },
        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(compose);
    setMainSubView(mainView_);
    // A first layout without members puts the button in place and shows a count of 0 until the
    // reply arrives.
    layoutGrid();
    GroupUserListRequest::Instance()->GroupUserList(
        [weak](const QandelResult& result) {
            if (auto self = weak.lock())
                self->membersAnswered(result);
        },
        groupID_);
}

// handleMessage() has to pass before the result is dereferenced, and a refused reply leaves the
// members as they were. An accepted one replaces the whole list, and one of another type empties
// it. The grid is reloaded before layoutGrid(), so the panel is fitted to the new number of cells.
void GroupDetailViewController::membersAnswered(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    auto reply = std::dynamic_pointer_cast<GroupUserListResponse>(*result);
    arrData_.clear();
    if (reply)
        arrData_.assign(reply->List.begin(), reply->List.end());
    gridView_->reloadData();
    layoutGrid();
}

// Stacks everything below the grid from its bottom edge and can run again whenever the members
// change. With a bottom of 150 the button sits at 165 and ends at 205, and mainView_ becomes 220
// high, which leaves 15 points under the button. The scroll view gets the same size as its
// content.
void GroupDetailViewController::layoutGrid()
{
    const double bottom = gridView_->fitInPanel(*gridBgView_, kGroupDetailRowHeight);
    if (auto* compose = mainView_->viewWithTag(7))
        compose->setFrame({{15, bottom + 15}, {290, 40}});
    ui::Rect main = mainView_->frame();
    main.size.height = bottom + 70;
    mainView_->setFrame(main);
    if (mainScrollView())
        mainScrollView()->setContentSize(main.size);
    lblTitle_->setText(groupName_ + "(" + std::to_string(arrData_.size()) + "人)");
}

double GroupDetailViewController::gridViewWidthForColumnAt(GridView&, int)
{
    return kGroupDetailColumnWidth;
}

double GroupDetailViewController::gridViewHeightForRowAt(GridView&, int)
{
    return kGroupDetailRowHeight;
}

int GroupDetailViewController::numberOfColumnsOfGridView(GridView&)
{
    return kGroupDetailColumns;
}

int GroupDetailViewController::numberOfCellsOfGridView(GridView&)
{
    return static_cast<int>(arrData_.size());
}

fd::Ref<GridViewCell> GroupDetailViewController::gridViewCellForRowAt(GridView& grid, int row, int column)
{
    auto cell = std::dynamic_pointer_cast<HeadCell>(grid.dequeueReusableCell());
    if (!cell)
        cell = fd::make<HeadCell>();
    // Row and column become one index into the flat list: row 1, column 2 gives 1 * 5 + 2 = 7. An
    // index past the last member gives null instead of reading beyond arrData_.
    const std::size_t index = static_cast<std::size_t>(row * kGroupDetailColumns + column);
    const auto* member = index < arrData_.size() ? dynamic_cast<GroupUserListResponseList*>(arrData_[index].get()) : nullptr;
    if (member) {
        Tool::setImageWithCache(member->U_Avatar.stringValue(), cell->thumbnail(), ui::NamedImages::named("班级"));
        cell->lblName()->setText(member->U_CName.stringValue());
    }
    return cell;
}

// Only asks the question; the request is sent from clickedButtonAtIndex() once the user agrees.
void GroupDetailViewController::actionDelete()
{
    alert_ = fd::make<ui::UIAlertView>("", "你确定要删除该群组吗？", fd::weakAs<ui::UIAlertViewDelegate>(this),
                                       std::string("取消"), std::vector<std::string>{"确定"});
    alert_->show();
}

void GroupDetailViewController::clickedButtonAtIndex(ui::UIAlertView&, int index)
{
    // The cancel title counts as button 0 and the others follow it, so 1 is "确定".
    if (index != 1)
        return;
    fd::Weak<GroupDetailViewController> weak = fd::weakAs<GroupDetailViewController>(this);
    DelGroupRequest::Instance()->DelGroup(
        [weak](const QandelResult& result) {
            auto self = weak.lock();
            if (!self)
                return;
            // A refusal says why at once, over the loading box; the group stays.
            if (!QandeliOSUtil::handleMessage(result, self->viewRef())) {
                if (const std::optional<std::string> message = refusalMessage(result, "删除失败"))
                    QandeliOSUtil::showTextHUD(*message, self->viewRef());
                return;
            }
            // This screen keeps no reference to the list, so it searches the navigation stack. If
            // the list is not there, nothing is reloaded or popped, but the success text still
            // appears.
            auto groups = std::dynamic_pointer_cast<GroupViewController>(contactsFindInStack(*self, "GroupViewController"));
            if (groups) {
                groups->updateData();
                if (auto* navigation = self->navigationController())
                    navigation->popToViewController(*groups, true);
            }
            // Comes after updateData(), which puts up a loading box of its own.
            QandeliOSUtil::showTextHUD("删除成功");
        },
        groupID_);
}

void GroupDetailViewController::actionAddAnnouncement()
{
    auto compose = screenNamed("SendAnnouncementViewController");
    // The same object is used in two roles: as a screen to push and as a panel that takes
    // recipients. holder owns nothing, compose keeps the object alive, and a screen without the
    // panel role is not pushed.
    auto* holder = dynamic_cast<SendTargetPanel*>(compose.get());
    if (!holder)
        return;
    // The group becomes the single chosen recipient, handed over before the push so that it is
    // there when the compose view loads.
    auto chosen = makeChosenEntries();
    chosen->push_back(organisationEntry(fd::Value(groupName_), groupID_));
    holder->setArrSOrgin(chosen);
    pushScreen(navigationController(), compose, BottomBar::Hidden);
}

} // namespace tov
