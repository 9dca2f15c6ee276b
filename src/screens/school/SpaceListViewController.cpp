// The space tab.
#include "screens/school/SpaceListViewController.h"

#include "core/image/Color.h"
#include "core/Tool.h"
#include "dispatch/Main.h"
#include "core/requests/space/FriendPostListRequest.h"
#include "core/requests/space/SpaceDelRequest.h"
#include "core/requests/space/SpaceListRequest.h"
#include "core/requests/space/SpaceZanRequest.h"
#include "core/session/UserSessionManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RuntimeDefinition.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/SchoolScreens.h"
#include "screens/school/SpaceAddViewController.h"
#include "screens/school/SpaceDetailViewController.h"
#include "screens/school/SpaceListCell.h"
#include "screens/school/SpacePost.h"
#include "storage/SqliteHelper.h"
#include "ui/CornerRadiusViews.h"
#include "ui/PhotoBrowser.h"
#include "ui/UIViewControllerBase.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarItem.h"

#include <algorithm>
#include <cstdio>

namespace tov {

TOV_DEFINE_OBJECT(SpaceListViewController);

namespace {

// The handler reads nothing from the notification itself. It is a bare signal to count the unread
// messages in the store again, so the name must match the poster's exactly.
constexpr const char* kSpaceUnreadNotification = "UnreadMessageNotification";

// Answers false while no school configuration, or one without its Obj, is loaded. The cells ask
// again each time they are filled, whereas the publish button in the navigation bar is decided
// once, in viewDidLoad.
bool spaceCanPublish()
{
    fd::Ref<GetSchoolConfResponse> conf = GetSchoolConfResponse::GetInstance();
    return conf && conf->Obj && conf->Obj->C_CanPunlish;
}

// The Disabled look is the selected look: white on orange, against grey on white for the segment
// that can still be tapped. Because the chosen button is disabled, tapping it again does not start
// another load.
fd::Ref<ui::UIButton> spaceSegmentButton(ui::Rect frame, const char* title)
{
    auto button = fd::make<ui::UIButton>(frame);
    button->setTitle(title, ui::UIControlState::Normal);
    button->setTitleColor(Color::grey(0.35), ui::UIControlState::Normal);
    button->setTitleColor(Color::white(), ui::UIControlState::Disabled);
    button->setBackgroundImage(Tool::imageWithColor(Color::white()), ui::UIControlState::Normal);
    button->setBackgroundImage(Tool::imageWithColor(Color::hex(0xe5711e)), ui::UIControlState::Disabled);
    button->titleLabel().setFont(gfx::Font::systemFont(15));
    return button;
}

} // namespace

// Builds the table and its header together. BindBaseInfo and showSegment use the header's views
// and the table without null checks, so this must have run before either of them.
void SpaceListViewController::InitTableView()
{
    auto table = fd::make<ui::UITableView>(view().bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setBackgroundColor(Color::grey(0.95));
    // The table gets weak references to the screen. The screen keeps the table, so a strong
    // reference back would form a cycle that frees neither.
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    view().addSubview(table);
    setMainTableView(table);

    // The header: a cover, the own head picture and name, the two segments.
    headView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 170}});
    auto cover = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 120}});
    cover->setBackgroundColor(Color::hex(0x8dd1e3));
    headView_->addSubview(cover);
    imgHeader_ = fd::make<CornerRadiusImageView>(ui::Rect{{240, 70}, {64, 64}});
    imgHeader_->setBackgroundColor(Color::white());
    headView_->addSubview(imgHeader_);
    // Added before the name label so that it lies behind it, a translucent dark plate that keeps
    // the white text readable on the cover. The frames of the plate and the label are only
    // starting values, as BindBaseInfo sizes both to the name.
    headBgView_ = fd::make<CornerRadiusView>(ui::Rect{{160, 88}, {70, 26}});
    headBgView_->setBackgroundColor(Color::grey(0, 0.35));
    headView_->addSubview(headBgView_);
    lblName_ = fd::make<ui::UILabel>(ui::Rect{{165, 92}, {60, 18}});
    lblName_->setFont(gfx::Font::boldSystemFont(14));
    lblName_->setTextColor(Color::white());
    lblName_->setTextAlignment(gfx::TextAlignment::Center);
    headView_->addSubview(lblName_);
    btnGrowth_ = spaceSegmentButton({{10, 138}, {145, 28}}, "成长记");
    btnFriend_ = spaceSegmentButton({{165, 138}, {145, 28}}, "好友动态");
    auto self = std::static_pointer_cast<SpaceListViewController>(shared_from_this());
    btnGrowth_->addAction<SpaceListViewController>(
        self, [](SpaceListViewController& screen, ui::UIControl&) { screen.actionShowGrowth(); },
        ui::UIControlEvents::TouchUpInside);
    btnFriend_->addAction<SpaceListViewController>(
        self, [](SpaceListViewController& screen, ui::UIControl&) { screen.actionShowRelease(); },
        ui::UIControlEvents::TouchUpInside);
    // The growth record is selected when the tab first shows.
    btnGrowth_->setEnabled(false);
    headView_->addSubview(btnGrowth_);
    headView_->addSubview(btnFriend_);
    table->setTableHeaderView(headView_);
}

void SpaceListViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    setTitle("成长记");
    // Checked once per view load, so a configuration that arrives later does not add the button to
    // a view already loaded.
    if (spaceCanPublish())
        setNavRightTitleWithAction("发表说说", weak_from_this(),
                                   ImageBarButtonItem::action(&SpaceListViewController::actionShowSpaceAdd));
    tabBarItem().setTitle("空间");
}

SpaceListViewController::SpaceListViewController()
{
    // From creation, not from the view's load: the tab's badge counts while another tab is in front.
    unreadObserver_ = fd::NotificationCenter::defaultCenter().subscribe(
        kSpaceUnreadNotification, fd::Value(), [this](const fd::Notification&) {
            // The badge belongs to the interface and may be touched on the main thread only, so a
            // notification posted from another thread is passed on to it.
            if (dispatch::isMainThread()) {
                UnreadMessageUpdate();
                return;
            }
            // Taken here and not in the constructor, where no shared owner exists yet and
            // weak_from_this() would be empty. Being weak, it lets the screen go away while the
            // update is still queued, and the update then does nothing.
            fd::Weak<fd::Object> weak = weak_from_this();
            dispatch::performOnMain([weak] {
                if (auto self = std::static_pointer_cast<SpaceListViewController>(weak.lock()))
                    self->UnreadMessageUpdate();
            });
        });
}

// Runs on each return to the tab, so rows, name and picture changed on another screen are drawn
// afresh. With no rows held there is nothing to reload.
void SpaceListViewController::viewWillAppear(bool animated)
{
    BaseListViewController::viewWillAppear(animated);
    if (!fakeData().empty())
        UpdateData();
    BindBaseInfo();
    // Showing the tab counts as reading its messages. The store is reset before
    // UnreadMessageUpdate reads it; the other way round, the badge would keep the old count until
    // the next notification.
    if (const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser())
        SqliteHelper::ResetUnreadMessage(user->UserID, fd::Value(kSpaceUnreadType));
    UnreadMessageUpdate();
}

// Must run on the main thread. Without a user the count is taken as 0, and a count of 0 removes
// the badge rather than showing "0".
void SpaceListViewController::UnreadMessageUpdate()
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    const int count = user ? SqliteHelper::getUnreadMessageCounts(user->UserID, fd::Value(kSpaceUnreadType)) : 0;
    if (count > 0)
        tabBarItem().setBadgeValue(std::to_string(count));
    else
        tabBarItem().setBadgeValue(std::nullopt);
}

void SpaceListViewController::UpdateData()
{
    reloadInPlace();
}

// Needs the header from InitTableView. Without a user it leaves the header as it was.
void SpaceListViewController::BindBaseInfo()
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    if (!user)
        return;
    Tool::setImageWithCache(spaceText(user->U_Avatar), imgHeader_, ui::NamedImages::named("班级"));
    lblName_->setText(spaceDisplayName(user->U_NickName, user->U_CName));
    // Fits the label to its text first, so that the size read next is the natural size of the name
    // and not that of the last layout.
    lblName_->sizeToFit();
    const ui::Size fitted = UIViewCustom::size(lblName_.get());
    // Right-aligned against the head picture; a long name ends in an ellipsis
    // short of the left edge.
    constexpr double kNameRight = 228;
    constexpr double kNameLeftMargin = 10;
    // The label is at least 60 and at most 228 - 10 = 218 wide, with 10 spare around the text. A
    // text 30 wide gives 60, one of 100 gives 110, and one of 300 gives 218, which puts the left
    // edge at 10.
    const double width = std::min(std::max(60.0, fitted.width + 10), kNameRight - kNameLeftMargin);
    lblName_->setLineBreakMode(gfx::LineBreakMode::TruncateTail);
    UIViewCustom::setSize(*lblName_, {width, fitted.height + 8});
    UIViewCustom::setRight(*lblName_, kNameRight);
    // Negative insets enlarge the label's frame, so the plate stands out a little on all sides. It
    // must follow the label's final size and position.
    headBgView_->setFrame(lblName_->frame().insetBy({-2, -4, -2, -4}));
    imgHeader_->setCornerRadius(10);
    headBgView_->layer().setCornerRadius(10.0);
    std::string large = spaceText(user->U_Avatar);
    // The full picture's address carries the user's id where the head picture's has "_large": for
    // user 42, "a_large.jpg" becomes "a_42.jpg". Only the first match is replaced, and an address
    // without one is used unchanged.
    if (const std::size_t at = large.find("_large"); at != std::string::npos)
        large.replace(at, 6, "_" + user->UserID.stringValue());
    // The tap handler is attached to this same view, so a strong reference inside it would let the
    // view keep itself alive.
    fd::Weak<CornerRadiusImageView> weakHeader = imgHeader_;
    UIViewWhenTappedBlocks::whenTapped(*imgHeader_, [large, weakHeader] {
        auto photo = fd::make<BrowserPhoto>();
        photo->setUrl(large);
        if (auto header = weakHeader.lock())
            photo->setSrcImageView(header);
        auto browser = fd::make<PhotoBrowser>();
        browser->setCurrentPhotoIndex(0);
        browser->setPhotos({photo});
        browser->show();
    });
}

// The selection has no field of its own; it is read from which button is disabled. None covers the
// time before the header is built as well as both buttons being enabled.
SpaceListViewController::Segment SpaceListViewController::selected() const
{
    if (!btnFriend_ || !btnGrowth_)
        return Segment::None;
    if (!btnFriend_->isEnabled())
        return Segment::Friends;
    if (!btnGrowth_->isEnabled())
        return Segment::Growth;
    return Segment::None;
}

// The old rows are cleared and the table reloaded at once, so it does not go on showing rows that
// the data no longer has. Paging starts again at 1, since the two lists are paged separately.
void SpaceListViewController::showSegment(ui::UIButton& chosen, ui::UIButton& other)
{
    mutableFakeData().clear();
    setPageIndex(1);
    mainTableView()->reloadData();
    // Both flags must change before GetDataSource, which picks the request by selected(). Called
    // earlier, it would ask for the list being left.
    chosen.setEnabled(false);
    other.setEnabled(true);
    GetDataSource();
    QandeliOSUtil::showLoadingHUD("加载中...");
}

void SpaceListViewController::actionShowGrowth()
{
    showSegment(*btnGrowth_, *btnFriend_);
}

void SpaceListViewController::actionShowRelease()
{
    showSegment(*btnFriend_, *btnGrowth_);
}

void SpaceListViewController::actionShowSpaceAdd()
{
    if (navigationController())
        pushScreen(navigationController(), fd::make<SpaceAddViewController>(), BottomBar::Hidden);
}

// Sends one page request for the selected segment. Without a user or a selected segment it sends
// nothing.
void SpaceListViewController::GetDataSource()
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    const Segment segment = selected();
    if (!user || segment == Segment::None)
        return;
    // Fixed when the request goes out and handed back with the reply, so the reply is handled as
    // the page it was asked for, even if the page index has moved on meanwhile.
    const ListPagingRule::Request asked = pageRequest();
    // The replies hold the screen weakly: one that arrives after the screen is gone is dropped,
    // and a slow request does not keep it alive.
    fd::Weak<SpaceListViewController> weak = std::static_pointer_cast<SpaceListViewController>(shared_from_this());
    if (segment == Segment::Friends) {
        FriendPostListRequest::Instance()->FriendPostList(
            [weak, asked](const QandelResult& result) {
                if (auto self = weak.lock())
                    self->GetFriendPostListCallBack(asked, result);
            },
            user->UserID, asked.page, asked.size);
        return;
    }
    SpaceListRequest::Instance()->SpaceList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->GetSpaceListCallBack(asked, result);
        },
        user->UserID, asked.page, asked.size);
}

// Both lists share the base class's reply handling and differ only in the response type the reply
// is read as.
void SpaceListViewController::GetSpaceListCallBack(const ListPagingRule::Request& asked, const QandelResult& result)
{
    handleListReply<SpaceListResponse>(asked, result);
}

void SpaceListViewController::GetFriendPostListCallBack(const ListPagingRule::Request& asked,
                                                        const QandelResult& result)
{
    handleListReply<FriendPostListResponse>(asked, result);
}

// The height is the text's, plus the cell's fixed part, plus 110 for each started row of photos. A
// text 40 high with four pictures gives 40 + RowHeight() + 220. An index outside the rows, or an
// object that is no post, gets the fixed part alone.
double SpaceListViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    const std::vector<Row>& rows = fakeData();
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size())
        return SpaceListCell::RowHeight();
    std::optional<SpacePost> post = SpacePost::of(rows[static_cast<std::size_t>(indexPath.row)]);
    if (!post)
        return SpaceListCell::RowHeight();
    double text = spaceTextHeight(post->record->A_Content, 280);
    // Below system version 7.0 the measured text height is raised by 15 percent, so 100 becomes
    // 115.
    if (ViewControllerBase::systemVersionBelow(7.0))
        text *= 1.15;
    return text + SpaceListCell::RowHeight() + spacePhotoRowsHeight(post->pictures.size());
}

fd::Ref<ui::UITableViewCell> SpaceListViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                           ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<SpaceListCell>(table.dequeueReusableCellWithIdentifier("SpaceListCell"));
    if (!cell)
        cell = fd::make<SpaceListCell>();
    // Set before the early returns, so a reused cell does not keep an older answer even when no
    // post is bound to it.
    cell->setCanPublish(spaceCanPublish());
    const std::vector<Row>& rows = fakeData();
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size())
        return cell;
    const Row& row = rows[static_cast<std::size_t>(indexPath.row)];
    std::optional<SpacePost> post = SpacePost::of(row);
    // A row left over from the other list stays unbound.
    if (!post || post->own != (selected() == Segment::Growth)) {
        cell->imageBaseView().setHidden(true);
        return cell;
    }
    cell->bind(*post);
    fd::Weak<SpaceListViewController> weak = std::static_pointer_cast<SpaceListViewController>(shared_from_this());
    // The list owns the record. The handler holds it weakly, so a cell waiting for reuse does not
    // keep a cleared row alive, and a tap after that opens nothing.
    fd::Weak<fd::Object> weakRow = row;
    cell->setSpaceListCellCommentBlock([weak, weakRow](const fd::Value&) {
        auto self = weak.lock();
        auto record = weakRow.lock();
        if (self && record)
            self->openDetail(record);
    });
    const fd::Value author = post->record->A_UserID;
    cell->setSpaceListCellHeadClicked([weak, author] {
        if (auto self = weak.lock())
            self->openPerson(author);
    });
    cell->setSpaceListCellZanBlock([weak](const fd::Value& articleID) {
        if (auto self = weak.lock())
            self->sendZan(articleID);
    });
    if (post->own) {
        cell->setSpaceListCellDeleteBlock([weak](const fd::Value& articleID) {
            if (auto self = weak.lock())
                self->askDelete(articleID);
        });
    } else {
        // Cells are reused across both lists, so a delete handler set for an own post has to be
        // removed before the cell shows a friend's.
        cell->setSpaceListCellDeleteBlock(nullptr);
    }
    return cell;
}

void SpaceListViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    const std::vector<Row>& rows = fakeData();
    if (indexPath.row >= 0 && static_cast<std::size_t>(indexPath.row) < rows.size())
        openDetail(rows[static_cast<std::size_t>(indexPath.row)]);
}

// Reached by tapping a row and by a cell's comment button. The record's type decides which setter
// the detail screen gets; an object of neither type returns before anything is pushed.
void SpaceListViewController::openDetail(const fd::Ref<fd::Object>& record)
{
    if (!navigationController())
        return;
    auto detail = fd::make<SpaceDetailViewController>();
    if (auto friendPost = std::dynamic_pointer_cast<FriendPostListResponseList>(record))
        detail->setDataFriendPost(friendPost);
    else if (auto own = std::dynamic_pointer_cast<SpaceListResponseList>(record))
        detail->setDataSpace(own);
    else
        return;
    pushScreen(navigationController(), detail, BottomBar::Hidden);
}

void SpaceListViewController::openPerson(const fd::Value& userId)
{
    school::showProfile(navigationController(), userId);
}

void SpaceListViewController::sendZan(const fd::Value& articleID)
{
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    if (!user)
        return;
    SpaceZanRequest::Instance()->SpaceZan(
        targetCallback(std::static_pointer_cast<SpaceListViewController>(shared_from_this()),
                       &SpaceListViewController::SpaceZanCallBack),
        user->UserID, articleID);
}

// Rows are redrawn only when handleMessage accepts the result, so a refused like leaves the list
// as it is.
void SpaceListViewController::SpaceZanCallBack(const QandelResult& result)
{
    // The count shown is the server's, read again with the rows.
    if (QandeliOSUtil::handleMessage(result, viewRef()))
        UpdateData();
}

// The alert reports only a button index to its delegate, so the post's id waits in delArticleID_
// until clickedButtonAtIndex reads it. It must be set before the alert is shown.
void SpaceListViewController::askDelete(const fd::Value& articleID)
{
    delArticleID_ = articleID;
    auto alert = std::make_shared<ui::UIAlertView>("", "确定要删除该说说?", fd::weakAs<ui::UIAlertViewDelegate>(this),
                                                   std::string("取消"), std::vector<std::string>{"确定"});
    alert->show();
}

void SpaceListViewController::clickedButtonAtIndex(ui::UIAlertView&, int index)
{
    // Index 0 is the cancel button and 1 the confirming one, the first of the other titles.
    // Without a stored id there is nothing to delete.
    if (index != 1 || delArticleID_.isNil())
        return;
    SpaceDelRequest::Instance()->SpaceDel(
        targetCallback(std::static_pointer_cast<SpaceListViewController>(shared_from_this()),
                       &SpaceListViewController::SpaceDelResponse),
        delArticleID_);
}

// Like the reply to a like, an accepted deletion reloads the rows through UpdateData; otherwise
// the list stays untouched.
void SpaceListViewController::SpaceDelResponse(const QandelResult& result)
{
    if (QandeliOSUtil::handleMessage(result, viewRef()))
        UpdateData();
}

} // namespace tov
