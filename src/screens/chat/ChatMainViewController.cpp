// The messages tab.
#include "screens/chat/ChatMainViewController.h"

#include "chat/PlayAudio.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/Tool.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandeliOSUtil.h"
#include "core/hud/NSViewUtil.h"
#include "core/requests/organization/GetSchoolConfRequest.h"
#include "core/requests/user/GetUseByLoginNameRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStrUtil.h"
#include "core/text/NSStringTrim.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/DateFormat.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/URL.h"
#include "graphics/TextMeasurer.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/GetUseByLoginNameResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"
#include "screens/chat/NewMessageBatches.h"
#include "screens/chat/VORTalkViewController.h"
#include "storage/SqliteHelper.h"
#include "storage/VORDBHelper.h"
#include "ui/ProgressHUD.h"
#include "ui/TableCells.h"
#include "ui/UIImageViewWebCache.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UITableViewCell.h"

#include <cmath>
#include <cstdlib>

namespace tov {

TOV_DEFINE_OBJECT(ChatMainViewController);

const ChatMainViewController::Module ChatMainViewController::kModules[kModuleRows] = {
    {"b1", "通知公告", 1, "AnnouncementListViewController"}, {"b2", "考勤记录", 2, "AttendanceRecordViewController"},
    {"b3", "校园相册", 3, "CampusAlbumViewController"},      {"b4", "教学内容", 4, "HomeworkViewController"},
    {"b5", "防疫保健", 5, "HealthcareViewController"},
};

namespace {

constexpr double kChatMainSearchHeight = 44;
constexpr double kChatMainNoticeHeight = 34;

std::shared_ptr<dispatch::Timer>& chatMainTimer()
{
    static std::shared_ptr<dispatch::Timer> timer;
    return timer;
}

ChatMainViewController::NewMessageAlert& chatMainAlert()
{
    static ChatMainViewController::NewMessageAlert alert;
    return alert;
}

fd::Ref<UserLoginResponseObj> chatMainUser()
{
    auto session = UserSessionManager::GetInstance();
    if (!session->isLoggedIn())
        return nullptr;
    return session->currentUser();
}

// Signed in without a password the start could read: the chat cannot sign in.
bool chatMainWithoutPassword()
{
    auto session = UserSessionManager::GetInstance();
    return session->isLoggedIn() && session->passwordUnreadable();
}

// What the line under the search field says while the chat is off, if it is.
std::optional<std::string> chatMainOffText()
{
    if (chatMainWithoutPassword())
        return ChatMainViewController::kChatOffNotice;
    if (!UserSessionManager::GetInstance()->isLoggedIn())
        return std::nullopt;
    if (const std::optional<fd::StorageTrouble> paused = VORTalkTransfersCenter::shareCenter()->pausedBy())
        return chatPausedNotice(*paused);
    if (VORDBHelper::shareDBHelper()->wasSetAside())
        return kChatStoreSetAsideNotice;
    return std::nullopt;
}

std::string chatMainUserId(const UserLoginResponseObj& user)
{
    return user.UserID.stringValue();
}

double chatMainTextWidth(const std::string& text, double size)
{
    gfx::TextAttributes attributes;
    attributes.font = gfx::Font::systemFont(size);
    gfx::AttributedString s(text, attributes);
    return gfx::TextMeasurer::current().measure(s, gfx::TextBox{}).width;
}

// A count shown on a label: the width of its text plus `extra`.
void chatMainShowCount(ui::UIView& view, ui::UILabel* label, int count, double extra, double radiusDivisor)
{
    const std::string text = std::to_string(count);
    ui::Rect frame = view.frame();
    frame.size.width = chatMainTextWidth(text, 12) + extra;
    // Right-aligned at the row's end, in the badge colour.
    frame.origin.x = 310 - frame.size.width;
    view.setFrame(frame);
    view.setBackgroundColor(ui::Color::rgb(0.93, 0.26, 0.21));
    view.setClipsToBounds(true);
    view.layer().setCornerRadius(radiusDivisor == 2 ? frame.size.height / 2 : frame.size.width / radiusDivisor);
    view.setHidden(false);
    if (label)
        label->setText(text);
}

} // namespace

void ChatMainViewController::setNewMessageAlert(NewMessageAlert alert)
{
    chatMainAlert() = std::move(alert);
}

ChatMainViewController::ChatMainViewController()
{
    setShowRefresh(false);
}

ChatMainViewController::~ChatMainViewController() = default;

fd::Ref<ChatMainViewController> ChatMainViewController::self()
{
    return std::static_pointer_cast<ChatMainViewController>(shared_from_this());
}

// ---- the class's chat check ---------------------------------------------------------------------------

void ChatMainViewController::CloseTimer()
{
    fd::logDebug("总闸关啦。。。。。。");
    auto& timer = chatMainTimer();
    if (timer)
        timer->invalidate();
    timer.reset();
}

bool ChatMainViewController::timerRunning()
{
    return chatMainTimer() && chatMainTimer()->isValid();
}

void ChatMainViewController::netChange()
{
    chatCheck();
}

void ChatMainViewController::chatCheck()
{
    auto user = chatMainUser();
    if (!user) {
        auto& timer = chatMainTimer();
        if (timer)
            timer->invalidate();
        timer.reset();
        fd::logDebug("ChatMainViewControl定时器释放，用户退出登录");
        return;
    }
    fd::logDebug("ChatMainViewControl定时器执行");
    // An empty password would only be refused, again and again.
    if (!NetworkUtil::getNetworkStatue() || chatMainWithoutPassword())
        return;
    auto center = VORTalkTransfersCenter::shareCenter();
    // Signed in, or still signing in: leave the stream alone.
    if (center->isReady() || center->isConnect())
        return;
    const std::string host = VORTalkTransfersCenter::chatHost();
    center->connectToServer(user->U_LoginName.stringValue() + "@" + host, user->U_Password.stringValue(), host);
}

// ---- appearing ---------------------------------------------------------------------------------------------

void ChatMainViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    ShowTitle();
    fd::Weak<ChatMainViewController> weak = self();
    auto& center = fd::NotificationCenter::defaultCenter();
    // Posted on the store's queue: the list changes on the main thread only, once a turn.
    newMessageObserver_ = subscribeNewMessageBatches(nullptr, [weak](std::vector<fd::Ref<VORTalkData>> messages) {
        if (auto screen = weak.lock())
            screen->newmessageAction(messages);
    });
    unreadObserver_ = center.subscribe(weak, kUnreadMessageNotification, fd::Value(), dispatch::performOnMain,
                                       [weak](const fd::Notification&) {
                                           if (auto screen = weak.lock())
                                               screen->UnreadMessageUpdate();
                                       });
    intakeObserver_ = center.subscribe(weak, kVORTalkIntakeNotification, fd::Value(), dispatch::performOnMain,
                                       [weak](const fd::Notification&) {
                                           if (auto screen = weak.lock())
                                               screen->showChatOffNotice();
                                       });
}

void ChatMainViewController::showChatOffNotice()
{
    const std::optional<std::string> text = chatMainOffText();
    const bool off = text.has_value();
    if (!chatOffNotice_)
        return;
    if (text)
        chatOffNotice_->setText(*text);
    if (chatOffNotice_->isHidden() == !off)
        return;
    chatOffNotice_->setHidden(!off);
    ui::Rect frame = searchView_->frame();
    frame.size.height = kChatMainSearchHeight + (off ? kChatMainNoticeHeight : 0);
    searchView_->setFrame(frame);
    if (mainTableView())
        mainTableView()->reloadData();
}

void ChatMainViewController::ShowTitle()
{
    auto user = chatMainUser();
    std::string title = "Tov";
    if (user && !NSStrUtil::isEmptyOrNull(user->KT_Name))
        title = user->KT_Name.stringValue();
    navigationItem().setTitle(title);
    tabBarItem().setTitle("消息");
}

void ChatMainViewController::viewWillAppear(bool animated)
{
    BaseListViewController::viewWillAppear(animated);
    if (checkUserChange()) {
        senderProfiles_.clear();
        unreadCounts_.clear();
        listCaughtUp_ = false;
        listWrites_ = std::make_shared<ListWrites>();
        getSchoolConfRequest();
        ShowTitle();
    }
    showChatOffNotice();
    UnreadMessageUpdate();
}

void ChatMainViewController::viewDidAppear(bool animated)
{
    BaseListViewController::viewDidAppear(animated);
    if (!chatMainUser())
        return;
    netChange();
    if (!timerRunning()) {
        chatMainTimer() =
            dispatch::Timer::scheduled(kCheckSeconds, dispatch::Repeats::Yes, [](dispatch::Timer&) { chatCheck(); });
    }
    loadGroupData();
    if (mainTableView())
        mainTableView()->reloadData();
    if (!std::exchange(listCaughtUp_, true))
        catchUpWithStore();
    // Read elsewhere meanwhile (the chat screen marks what it shows).
    refreshUnreadCounts();
}

void ChatMainViewController::catchUpWithStore()
{
    auto user = chatMainUser();
    if (!user)
        return;
    fd::Weak<ChatMainViewController> weak = self();
    VORTalkGroupData::listQueue()->async(
        [weak, login = user->U_LoginName.stringValue(), userId = chatMainUserId(*user)] {
            showChangedList(weak, userId, VORTalkGroupData::catchUpWithStore(login, userId));
        });
}

void ChatMainViewController::showChangedList(const fd::Weak<ChatMainViewController>& weak, const std::string& userId,
                                             std::optional<VORTalkGroupData::List> list)
{
    if (!list)
        return;
    dispatch::performOnMain([weak, userId, list = std::move(*list)] {
        auto screen = weak.lock();
        auto user = chatMainUser();
        if (!screen || !user || chatMainUserId(*user) != userId)
            return;
        screen->showGroupData(list);
        if (screen->mainTableView())
            screen->mainTableView()->reloadData();
    });
}

void ChatMainViewController::loadGroupData()
{
    auto user = chatMainUser();
    if (!user) {
        groupdatas_.clear();
        groupdataskeys_.clear();
        unreadCounts_.clear();
        shownVersion_ = 0;
        return;
    }
    showGroupData(VORTalkGroupData::loadList(chatMainUserId(*user)));
}

void ChatMainViewController::showGroupData(const VORTalkGroupData::List& list)
{
    // A list read before one shown already misses a write that one holds.
    if (list.version < shownVersion_)
        return;
    shownVersion_ = list.version;
    groupdatas_.clear();
    groupdataskeys_.clear();
    for (auto& [name, entry] : list.entries)
        groupdatas_[name] = entry;
    // Only names with an entry make rows.
    for (auto& name : list.keys) {
        if (groupdatas_.count(name))
            groupdataskeys_.push_back(name);
    }
}

void ChatMainViewController::getSchoolConfRequest()
{
    auto user = chatMainUser();
    if (!user)
        return;
    fd::Weak<ChatMainViewController> weak = self();
    GetSchoolConfRequest::Instance()->GetSchoolConf(
        [weak, userId = user->UserID](const QandelResult& result) {
            auto screen = weak.lock();
            // The switches of the user asked for, while that user is signed in.
            const auto signedIn = chatMainUser();
            if (!screen || !signedIn || signedIn->UserID != userId)
                return;
            if (!QandeliOSUtil::handleMessage(result, screen->viewRef()))
                return;
            if (auto reply = std::dynamic_pointer_cast<GetSchoolConfResponse>(*result))
                GetSchoolConfResponse::GetInstance()->Obj = reply->Obj;
        },
        user->UserID);
}

void ChatMainViewController::UnreadMessageUpdate()
{
    auto user = chatMainUser();
    if (!user)
        return;
    // Every module counts, types 1 to 5 alike.
    int total = 0;
    for (const Module& module : kModules)
        total += std::max(0, SqliteHelper::getUnreadMessageCounts(user->UserID, fd::Value(module.type)));
    // Reloaded also when all are 0: counters read before would stay on the rows.
    if (mainTableView())
        mainTableView()->reloadData();
    tabBarItem().setBadgeValue(total > 0 ? std::optional<std::string>(std::to_string(total)) : std::nullopt);
}

// ---- table -----------------------------------------------------------------------------------------------

void ChatMainViewController::InitTableView()
{
    auto table = fd::make<ui::UITableView>(view().bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setDataSource(self());
    table->setDelegate(self());
    table->setRowHeight(AnnouncementCell::RowHeight());
    view().addSubview(table);
    setMainTableView(table);

    searchView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kChatMainSearchHeight}});
    searchView_->setBackgroundColor(ui::Color::grey(0.92));
    txtSearch_ = fd::make<ui::UITextField>(ui::Rect{{10, 7}, {300, 30}});
    txtSearch_->setPlaceholder("搜索通知公告");
    txtSearch_->setBackgroundColor(ui::Color::white());
    txtSearch_->layer().setCornerRadius(5);
    txtSearch_->setReturnKeyType(ui::UIReturnKeyType::Search);
    txtSearch_->setClearButtonMode(ui::UITextFieldViewMode::WhileEditing);
    txtSearch_->setDelegate(self());
    txtSearch_->setAccessibilityLabel("搜索");
    NSViewUtil::setTextFieldPadding(*txtSearch_);
    searchView_->addSubview(txtSearch_);
    chatOffNotice_ = fd::make<ui::UILabel>(ui::Rect{{10, kChatMainSearchHeight}, {300, kChatMainNoticeHeight}});
    chatOffNotice_->setText(kChatOffNotice);
    chatOffNotice_->setFont(gfx::Font::systemFont(12));
    chatOffNotice_->setTextColor(ui::Color::rgb(0.8, 0.2, 0.1));
    chatOffNotice_->setNumberOfLines(2);
    chatOffNotice_->setHidden(true);
    searchView_->addSubview(chatOffNotice_);
    searchView_->setClipsToBounds(true);
    showChatOffNotice();
}

void ChatMainViewController::GetDataSource()
{
    // No paging: the base list gets an empty answer.
    fd::Weak<ChatMainViewController> weak = self();
    const auto asked = pageRequest();
    dispatch::Queue::main()->after(0.1, [weak, asked] {
        if (auto screen = weak.lock())
            screen->DataSourceCallBackNormalWithNoError(asked);
    });
}

int ChatMainViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return kModuleRows + static_cast<int>(groupdataskeys_.size());
}

double ChatMainViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return AnnouncementCell::RowHeight();
}

double ChatMainViewController::heightForHeaderInSection(ui::UITableView&, int)
{
    return searchView_ ? searchView_->frame().size.height : kChatMainSearchHeight;
}

fd::Ref<ui::UIView> ChatMainViewController::viewForHeaderInSection(ui::UITableView&, int)
{
    return searchView_;
}

std::string ChatMainViewController::conversationTime(double lastTime, double now)
{
    const fd::Date then = fd::Date::fromSeconds(lastTime);
    const std::string thenDay = fd::formatDate(then, "yyyy-MM-dd");
    const std::string today = fd::formatDate(fd::Date::fromSeconds(now), "yyyy-MM-dd");
    const auto a = fd::parseDate(thenDay, "yyyy-MM-dd");
    const auto b = fd::parseDate(today, "yyyy-MM-dd");
    if (!a || !b)
        return thenDay;
    // Calendar days, so that 23:50 seen at 00:10 is yesterday.
    const long days = std::lround((b->secondsSince1970 - a->secondsSince1970) / 86400.0);
    static const char* const names[] = {"今天", "昨天", "前天"};
    if (days < 0 || days > 2)
        return thenDay;
    return std::string(names[days]) + " " + fd::formatDate(then, "HH:mm");
}

fd::Ref<ui::UITableViewCell> ChatMainViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath path)
{
    auto cell =
        std::dynamic_pointer_cast<AnnouncementCell>(table.dequeueReusableCellWithIdentifier("AnnouncementCell"));
    if (!cell)
        cell = fd::make<AnnouncementCell>();
    auto user = chatMainUser();
    const int row = path.row;
    cell->lblTime().setHidden(true);
    cell->lblContent().setHidden(true);
    cell->btnCount().setHidden(true);
    cell->lblCount().setHidden(true);
    cell->lblClass().setHidden(true);
    cell->lblName().setHidden(true);
    const double titleWidth = 170;
    if (row < kModuleRows) {
        const Module& module = kModules[row];
        cell->mainImage().setImage(ui::NamedImages::named(module.image));
        cell->lblTitle().setText(module.title);
        // A module's title is centred in the row.
        const double width = chatMainTextWidth(module.title, 15);
        cell->lblTitle().setFrame(ui::Rect{{63, 20.5}, {width, 20}});
        auto selected = fd::make<ui::UIView>(ui::Rect{{0, 0}, cell->bounds().size});
        selected->setBackgroundColor(Tool::StringToRGBColor("6bf3c8"));
        cell->setSelectedBackgroundView(selected);
        const int count = user ? SqliteHelper::getUnreadMessageCounts(user->UserID, fd::Value(module.type)) : 0;
        if (count >= 1)
            chatMainShowCount(cell->lblCount(), &cell->lblCount(), count, 10, 2);
        if (row == 0 && user) {
            std::string group;
            if (AuthorityHelper::checkStudentRight(user->Roles))
                group = user->Class_Name.stringValue();
            else if (!user->Roles.empty() && user->Roles.front())
                group = user->Roles.front()->R_RoleName.stringValue();
            cell->lblClass().setText(group);
            cell->lblClass().setHidden(group.empty());
            const double classX = 63 + width + 16;
            const double classWidth = group.empty() ? 0 : chatMainTextWidth(group, 11);
            cell->lblClass().setFrame(ui::Rect{{classX, 23}, {classWidth, 14}});
            const std::string name = user->U_CName.stringValue();
            const double nameX = classX + (group.empty() ? 0 : classWidth + 16);
            cell->lblName().setFrame(ui::Rect{{nameX, 23}, {chatMainTextWidth(name, 11), 14}});
            cell->lblName().setText(name);
            cell->lblName().setHidden(false);
        }
        return cell;
    }
    const auto& entry = groupdatas_.at(groupdataskeys_.at(static_cast<std::size_t>(row - kModuleRows)));
    auto image = std::static_pointer_cast<ui::UIImageView>(cell->mainImage().ref());
    const auto placeholder = ui::NamedImages::named("img_list2");
    if (PlayAudio::isFetchableURL(entry->cheadUrl))
        setImageWithURL(image, fd::URL::parse(entry->cheadUrl), placeholder);
    else
        setImageWithURL(image, std::nullopt, placeholder);
    cell->lblTitle().setFrame(ui::Rect{{63, 6}, {titleWidth, 20}});
    cell->lblTitle().setText(entry->cname);
    cell->lblContent().setText(entry->lastMsg);
    cell->lblContent().setHidden(false);
    cell->lblTime().setText(
        conversationTime(std::strtod(entry->lastTime.c_str(), nullptr), fd::Date::now().secondsSince1970));
    cell->lblTime().setHidden(false);
    const int count = unreadCount(entry->friendJid, entry->loginJid);
    if (count > 0) {
        cell->btnCount().setTitle(std::to_string(count), ui::UIControlState::Normal);
        cell->btnCount().setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
        chatMainShowCount(cell->btnCount(), nullptr, count, 15, 3);
    }
    return cell;
}

void ChatMainViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath path)
{
    table.deselectRowAtIndexPath(path, true);
    if (path.row < kModuleRows) {
        openModule(path.row);
        return;
    }
    const auto& name = groupdataskeys_.at(static_cast<std::size_t>(path.row - kModuleRows));
    openConversation(*groupdatas_.at(name));
}

void ChatMainViewController::openModule(int row)
{
    const Module& module = kModules[row];
    if (auto user = chatMainUser())
        SqliteHelper::ResetUnreadMessage(user->UserID, fd::Value(module.type));
    if (auto cell = std::dynamic_pointer_cast<AnnouncementCell>(mainTableView()->cellForRowAtIndexPath({0, row})))
        cell->lblCount().setHidden(true);
    pushScreenNamed(navigationController(), module.screen);
}

void ChatMainViewController::openConversation(const VORTalkGroupData& entry)
{
    auto user = chatMainUser();
    auto* navigation = navigationController();
    if (!user || !navigation)
        return;
    auto chat = fd::make<VORTalkViewController>();
    chat->setLoginJid(user->U_LoginName.stringValue());
    chat->setFriendJid(entry.friendJid);
    chat->setHost(VORTalkTransfersCenter::chatHost());
    chat->setLoginHeadUrl(user->U_Avatar.stringValue());
    chat->setLoginCname(user->U_CName.stringValue());
    chat->setFriendName(entry.cname);
    chat->setPassword(user->U_Password.stringValue());
    chat->setFriendHeadUrl(entry.cheadUrl);
    pushScreen(navigation, chat, BottomBar::Hidden);
}

bool ChatMainViewController::canEditRowAtIndexPath(ui::UITableView&, ui::IndexPath path)
{
    return path.row >= kModuleRows;
}

ui::UITableViewCellEditingStyle ChatMainViewController::editingStyleForRowAtIndexPath(ui::UITableView&,
                                                                                      ui::IndexPath path)
{
    return path.row >= kModuleRows ? ui::UITableViewCellEditingStyle::Delete : ui::UITableViewCellEditingStyle::None;
}

std::optional<std::string> ChatMainViewController::titleForDeleteConfirmationButtonForRowAtIndexPath(ui::UITableView&,
                                                                                                     ui::IndexPath)
{
    return "删除";
}

void ChatMainViewController::commitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                ui::IndexPath path)
{
    auto user = chatMainUser();
    if (style != ui::UITableViewCellEditingStyle::Delete || path.row < kModuleRows || !user)
        return;
    VORTalkGroupData::removeFromList(static_cast<std::size_t>(path.row - kModuleRows), chatMainUserId(*user));
    loadGroupData();
    table.reloadData();
}

// ---- search ------------------------------------------------------------------------------------------------

void ChatMainViewController::scrollViewWillBeginDragging(ui::UIScrollView&)
{
    if (txtSearch_)
        txtSearch_->resignFirstResponder();
}

bool ChatMainViewController::textFieldShouldReturn(ui::UITextField& field)
{
    if (NSStringTrim::isNull(fd::Value(field.text()))) {
        ProgressHUD::showMessag("搜索条件不能为空", &view());
        return true;
    }
    field.resignFirstResponder();
    pushScreenNamed(navigationController(), "AnnouncementSearchResultViewController",
                    {{"keyword", fd::Value(field.text())}});
    return true;
}

bool ChatMainViewController::textFieldShouldClear(ui::UITextField& field)
{
    field.setText("");
    field.resignFirstResponder();
    return true;
}

// ---- new messages ---------------------------------------------------------------------------------------------

int ChatMainViewController::storedUnreadCount(const std::string& friendId, const std::string& loginId)
{
    const OrmWhere unread("friendId=? and loginId=? and readed=0", {fd::Value(friendId), fd::Value(loginId)});
    return std::max(0, VORDBHelper::shareDBHelper()->rowCount(VORTalkData::staticClass(), unread));
}

int ChatMainViewController::unreadCount(const std::string& friendId, const std::string& loginId) const
{
    auto stored = unreadCounts_.find(friendId);
    const int count = stored == unreadCounts_.end() ? 0 : stored->second;
    return count + static_cast<int>(VORTalkTransfersCenter::shareCenter()->unstoredUnreadCount(friendId, loginId));
}

void ChatMainViewController::refreshUnreadCounts()
{
    auto user = chatMainUser();
    if (!user || groupdataskeys_.empty())
        return;
    fd::Weak<ChatMainViewController> weak = self();
    VORTalkGroupData::listQueue()->async([weak, friends = groupdataskeys_, login = user->U_LoginName.stringValue()] {
        std::map<std::string, int> counts;
        for (const std::string& friendId : friends)
            counts[friendId] = storedUnreadCount(friendId, login);
        dispatch::performOnMain([weak, login, counts = std::move(counts)] {
            if (auto screen = weak.lock())
                screen->showUnreadCounts(login, counts);
        });
    });
}

bool ChatMainViewController::showUnreadCounts(const std::string& login, const std::map<std::string, int>& counts)
{
    auto user = chatMainUser();
    if (!user || user->U_LoginName.stringValue() != login)
        return false;
    for (const auto& [friendId, count] : counts)
        unreadCounts_[friendId] = count;
    if (mainTableView())
        mainTableView()->reloadData();
    return true;
}

void ChatMainViewController::newmessageAction(const std::vector<fd::Ref<VORTalkData>>& messages)
{
    auto user = chatMainUser();
    if (!user)
        return;
    const std::string login = user->U_LoginName.stringValue();
    // Built from the messages themselves, stored or not: the list shows what
    // the chat shows. Each sender's conversation moves, the last to the top.
    std::vector<fd::Ref<VORTalkGroupData>> entries;
    for (const fd::Ref<VORTalkData>& message : messages) {
        if (message->fromSelf || message->loginId != login)
            continue;
        auto entry = VORTalkGroupData::entryForReceivedMessage(*message);
        // The message names and pictures its sender; the server's profile
        // fills in only what it lacks.
        auto known = senderProfiles_.find(entry->friendJid);
        if (known != senderProfiles_.end() && known->second) {
            if (entry->cname.empty())
                entry->cname = known->second->name;
            if (entry->cheadUrl.empty())
                entry->cheadUrl = known->second->avatar;
        }
        std::erase_if(entries, [&](const auto& e) { return e->friendJid == entry->friendJid; });
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return;
    // One sound for the batch, however many messages it holds.
    if (auto& alert = chatMainAlert())
        alert();
    // The store and the defaults file are read and written off the main
    // thread, once for whatever merged meanwhile; the screen takes the list
    // and the counts as they come back.
    {
        std::lock_guard lock(listWrites_->mutex);
        listWrites_->entries.insert(listWrites_->entries.end(), entries.begin(), entries.end());
        if (std::exchange(listWrites_->queued, true))
            return;
    }
    fd::Weak<ChatMainViewController> weak = self();
    VORTalkGroupData::listQueue()->async([weak, writes = listWrites_, login, userId = chatMainUserId(*user)] {
        std::vector<fd::Ref<VORTalkGroupData>> entries;
        {
            std::lock_guard lock(writes->mutex);
            entries.swap(writes->entries);
            writes->queued = false;
        }
        std::map<std::string, int> counts;
        for (const fd::Ref<VORTalkGroupData>& entry : entries) {
            auto [count, fresh] = counts.try_emplace(entry->friendJid, 0);
            if (fresh)
                count->second = storedUnreadCount(entry->friendJid, login);
            entry->newCount = static_cast<std::uint32_t>(count->second);
        }
        VORTalkGroupData::List list = VORTalkGroupData::updateList(entries, userId);
        dispatch::performOnMain([weak, entries, login, list = std::move(list), counts = std::move(counts)] {
            auto screen = weak.lock();
            if (!screen || !screen->showUnreadCounts(login, counts))
                return;
            screen->showGroupData(list);
            if (screen->mainTableView())
                screen->mainTableView()->reloadData();
            for (const fd::Ref<VORTalkGroupData>& entry : entries)
                screen->checkSenderProfile(entry->friendJid);
        });
    });
}

void ChatMainViewController::checkSenderProfile(const std::string& friendId)
{
    if (!senderProfiles_.emplace(friendId, std::nullopt).second)
        return;
    fd::Weak<ChatMainViewController> weak = self();
    GetUseByLoginNameRequest::Instance()->GetUseByLoginName(
        [weak, friendId](const QandelResult& result) {
            auto screen = weak.lock();
            if (!screen)
                return;
            auto asked = screen->senderProfiles_.find(friendId);
            // Asked for another user, who signed out since.
            if (asked == screen->senderProfiles_.end())
                return;
            auto reply = result ? std::dynamic_pointer_cast<GetUseByLoginNameResponse>(*result) : nullptr;
            auto user = chatMainUser();
            if (!reply || !reply->Obj || !user) {
                // The sender's next message asks again.
                screen->senderProfiles_.erase(asked);
                return;
            }
            const std::string name = reply->Obj->U_CName.stringValue();
            const std::string avatar = reply->Obj->U_Avatar.stringValue();
            asked->second = SenderProfile{name, avatar};
            // Only a missing name or picture is filled in: a newer message's stays.
            VORTalkGroupData::listQueue()->async([weak, friendId, name, avatar, userId = chatMainUserId(*user)] {
                showChangedList(weak, userId, VORTalkGroupData::completeInList(friendId, name, avatar, userId));
            });
        },
        friendId);
}

} // namespace tov
