// The one-to-one chat screen.
#include "screens/chat/VORTalkViewController.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/ApiHost.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandeliOSUtil.h"
#include "core/hud/DialogUtil.h"
#include "core/requests/user/GetUseByLoginNameRequest.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStrUtil.h"
#include "core/threading/NSGCDThread.h"
#include "core/time/NSTimeUtil.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Settings.h"
#include "graphics/PngCodec.h"
#include "model/user/GetUseByLoginNameResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/ScreenNav.h"
#include "screens/chat/LookBigImageTool.h"
#include "screens/chat/NewMessageBatches.h"
#include "screens/chat/PageHeadView.h"
#include "screens/chat/SelectImageTool.h"
#include "screens/chat/VORVoiceRecordProgressView.h"
#include "storage/QMFileCache.h"
#include "storage/VORDBHelper.h"
#include "ui/ImageBarButtonItem.h"
#include "ui/ProgressHUD.h"
#include "ui/ViewCategories.h"
#include "uikit/HeapTrim.h"
#include "uikit/NamedImages.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableView.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <unordered_set>

namespace tov {

TOV_DEFINE_OBJECT(VORTalkViewController);

namespace {

constexpr double kTalkBannerHeight = 30;
constexpr double kTalkCheckSeconds = 10.0;
constexpr double kTalkPullDelay = 2.0;

// Cuts the time to whole seconds, so \"100.9\" and \"100.1\" both count as 100. Text that is no
// number reads as 0.
double talkSeconds(const std::string& time)
{
    return std::floor(std::strtod(time.c_str(), nullptr));
}

OrmWhere talkConversationWhere(const std::string& friendId, const std::string& loginId)
{
    return OrmWhere("friendId=? and loginId=?", {fd::Value(friendId), fd::Value(loginId)});
}

// The page before the oldest message held, found from its place in the order
// (time, then id) rather than by counting the rows held: the index seeks it,
// and a message deleted meanwhile moves nothing.
OrmWhere talkPageWhere(const std::string& friendId, const std::string& loginId, const VORTalkData* oldest)
{
    // With nothing held there is no place to page from, so the newest page of the whole
    // conversation is asked for.
    if (!oldest)
        return talkConversationWhere(friendId, loginId);
    // The time is bound twice. With an oldest message of time 50 and id 7, rows earlier than 50
    // match, and so do rows of time 50 with an id below 7; the message itself and its later
    // neighbours of the same time do not.
    const fd::Value time(oldest->time);
    return OrmWhere(
        "friendId=? and loginId=? and time<=? and (time<? or talkId<?)",
        {fd::Value(friendId), fd::Value(loginId), time, time, fd::Value(static_cast<std::int64_t>(oldest->talkId))});
}

} // namespace

VORTalkViewController::VORTalkViewController() = default;

VORTalkViewController::~VORTalkViewController()
{
    // The timer repeats until it is invalidated. Its block holds the screen weakly, so it does not
    // keep this destructor from running.
    stopTimer();
}

fd::Ref<VORTalkViewController> VORTalkViewController::self()
{
    // Needs a shared owner, so it cannot be used in the constructor or the destructor.
    return std::static_pointer_cast<VORTalkViewController>(shared_from_this());
}

void VORTalkViewController::getGrouptTalkData(std::string_view loginId, int offset, int limit,
                                              std::function<void(std::vector<fd::Ref<VORTalkGroupData>>)> callback)
{
    VORTalkGroupData::getGrouptTalkData(loginId, offset, limit, std::move(callback));
}

bool VORTalkViewController::showsTimeAfter(const std::string& time, const std::string& previous)
{
    // An empty previous time counts as 0, so the first message of a list is measured from zero and
    // gets its strip as soon as its own time exceeds the gap. The difference must be larger than
    // the gap; an equal one shows nothing.
    const double before = previous.empty() ? 0 : talkSeconds(previous);
    return talkSeconds(time) - before > kShowTimeGap;
}

void VORTalkViewController::viewDidLoad()
{
    VORBaseViewController::viewDidLoad();
    VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass());
    auto me = self();
    fd::Weak<VORTalkViewController> weak = me;
    auto& center = fd::NotificationCenter::defaultCenter();

    auto& root = view();
    root.setBackgroundColor(ui::Color::grey(0.93));
    const double height = root.bounds().size.height;
    chatView_ = fd::make<ui::UITableView>(ui::Rect{{0, 0}, {320, height - VORTalkToolBar::kBarHeight}});
    chatView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    chatView_->setBackgroundColor(ui::Color::clear());
    chatView_->setAllowsSelection(false);
    chatView_->setDelegate(me);
    chatView_->setDataSource(me);
    root.addSubview(chatView_);

    toolBar_ = VORTalkToolBar::newTalkToolBar(me);
    toolBar_->setFrame(ui::Rect{{0, height - VORTalkToolBar::kBarHeight}, {320, VORTalkToolBar::kBarHeight}});
    root.addSubview(toolBar_);
    toolBar_->recordVoice().setDelegate(me);

    auto tap = fd::make<ui::UITapGestureRecognizer>();
    // The table's rows still get the touches the tap recognizer sees, so links and bubbles go on
    // working. The action holds the screen weakly because the screen owns the table that owns the
    // recognizer.
    tap->setCancelsTouchesInView(false);
    tap->addAction([weak](ui::UIGestureRecognizer& r) {
        auto screen = weak.lock();
        if (screen && r.state() == ui::UIGestureRecognizerState::Recognized)
            screen->tapAction(r.locationInView(&screen->view()));
    });
    chatView_->addGestureRecognizer(tap);

    record_ = fd::make<RecordAudio>();
    record_->setDelegate(me);
    palyaudio_ = fd::make<PlayAudio>();
    palyaudio_->setDelegate(me);
    selectImage_ = std::make_shared<SelectImageTool>();
    selectVedio_ = std::make_shared<SelectVedioTool>();
    lookBigImage_ = std::make_shared<LookBigImageTool>();
    // Reads on a background thread and comes back through the main thread's queue, so the header
    // made just below exists by the time showPage uses it.
    loadTalkDatas();

    // Sits directly above row 0, at a negative y inside the table's content, so it comes into
    // sight only when the table is pulled down past its top.
    headView_ = fd::make<PageHeadView>(ui::Rect{{0, -PageHeadView::kThreshold}, {320, PageHeadView::kThreshold}});
    headView_->setTarget(me);
    headView_->addBeginLoadAction(
        [](fd::Object& target, PageHeadView&) { static_cast<VORTalkViewController&>(target).headViewBeginLoad(); });
    chatView_->addSubview(headView_);

    // Everything of the friend is read now; ordered after the inserts still queued.
    // Only the rows still unread are written: rewriting every row of a long
    // conversation held the store longer than reading the first page.
    const std::string friendId = friendJid_;
    // The ids are copied so that the queued write needs nothing from the screen, which may be gone
    // when it runs.
    const std::string loginId = loginJid_;
    VORTalkTransfersCenter::shareCenter()->markUnstoredRead(friendId, loginId);
    VORTalkData::writeQueue()->async([friendId, loginId] {
        VORDBHelper::shareDBHelper()->updateToDB(
            VORTalkData::staticClass(), "readed=1",
            OrmWhere("friendId=? and loginId=? and readed=0", {fd::Value(friendId), fd::Value(loginId)}));
    });

    setTitle(friendName_);
    connectObserver_ = center.subscribe(weak, kVORTalkConnectNotification, fd::Value(), dispatch::performOnMain,
                                        [weak](const fd::Notification& n) {
                                            if (auto screen = weak.lock())
                                                screen->showBanner(!n.object.boolValue());
                                        });
    networkObserver_ = center.subscribe(weak, kNetWorkStatusChangeNotification, fd::Value(), dispatch::performOnMain,
                                        [weak](const fd::Notification&) {
                                            if (auto screen = weak.lock())
                                                screen->netChange();
                                        });
    // The notification carries the id of the acknowledged message as a number. Like the two
    // observers above, this one is moved to the main thread, where chatArray_ and the table are
    // used.
    receiptObserver_ = center.subscribe(
        weak, kVORTalkReceiptNotification, fd::Value(), dispatch::performOnMain, [weak](const fd::Notification& n) {
            if (auto screen = weak.lock())
                screen->receiptNotification(static_cast<std::uint32_t>(n.object.intValue()));
        });

    disconnectView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kTalkBannerHeight}});
    disconnectView_->setBackgroundColor(ui::Color::rgb(1.0, 0.88, 0.88));
    auto banner = fd::make<ui::UILabel>(ui::Rect{{0, 0}, {320, kTalkBannerHeight}});
    banner->setText("聊天连接已断开");
    banner->setFont(gfx::Font::systemFont(13));
    banner->setTextColor(ui::Color::rgb(0.7, 0.1, 0.1));
    banner->setTextAlignment(gfx::TextAlignment::Center);
    banner->setBackgroundColor(ui::Color::clear());
    disconnectView_->addSubview(banner);
    root.addSubview(disconnectView_);
    // Sets the banner's first state; the observers report only later changes.
    netChange();

    navigationItem().setLeftBarButtonItem(
        ImageBarButtonItem::barItemWithImage(ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"), me,
                                             ImageBarButtonItem::action(&VORTalkViewController::returnParent)));
    navigationItem().setRightBarButtonItem(
        ImageBarButtonItem::barItemWithImage(ui::NamedImages::named("成长记"), nullptr, me,
                                             ImageBarButtonItem::action(&VORTalkViewController::detailAction)));
    startTimer();
}

void VORTalkViewController::startTimer()
{
    // Called from both viewDidLoad and viewDidAppear. The timer and the subscription are each
    // checked separately, so a second call adds neither a second timer nor a second stream of
    // messages.
    if (!timer_) {
        fd::Weak<VORTalkViewController> weak = self();
        timer_ = dispatch::Timer::scheduled(kTalkCheckSeconds, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
            if (auto screen = weak.lock())
                screen->netChange();
        });
    }
    if (newMessageObserver_.isActive())
        return;
    fd::Weak<VORTalkViewController> weak = self();
    const std::string friendId = friendJid_;
    const std::string loginId = loginJid_;
    // Posted on the background queue that stored the message: prepared there,
    // shown on the main thread a turn's worth at a time. A sign-out's close may
    // still store the last user's messages from the same friend.
    newMessageObserver_ = subscribeNewMessageBatches(
        [friendId, loginId](VORTalkData& message) {
            // Runs away from the main thread, so it works on copies of the two ids and never
            // touches the screen. Returning false drops the message from this screen's batch.
            if (message.friendId != friendId || message.loginId != loginId)
                return false;
            if (message.type == VORTalkTypeText)
                message.setMatch();
            return true;
        },
        [weak](std::vector<fd::Ref<VORTalkData>> messages) {
            if (auto screen = weak.lock())
                screen->newMessageReceive(std::move(messages));
        });
}

void VORTalkViewController::stopTimer()
{
    // Invalidating stops the repeats; clearing the reference is what lets startTimer make a new
    // timer later.
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void VORTalkViewController::viewDidAppear(bool animated)
{
    VORBaseViewController::viewDidAppear(animated);
    // Back from a screen pushed over this one: the check and the live messages resume.
    startTimer();
}

void VORTalkViewController::viewDidLayoutSubviews()
{
    VORBaseViewController::viewDidLayoutSubviews();
    // The view gets its height under the bars only once it is shown.
    const double height = view().bounds().size.height;
    // Layout can run many times at the same height, and moving the bar each time would undo the
    // table's lift. Without a bar there is nothing to place yet.
    if (height == laidOutHeight_ || !toolBar_)
        return;
    laidOutHeight_ = height;
    // A page that arrived before this layout was scrolled to the bottom of the
    // taller table: keep the last message in view as the table shrinks.
    const ui::Rect old = chatView_->frame();
    // Must be worked out before the frame changes. With a table 460 high, content of 1000 and an
    // offset of 540, 540 + 460 reaches 999, so the list counts as at its bottom; the one point of
    // slack absorbs rounding.
    const bool atBottom = chatView_->contentOffset().y + old.size.height >= chatView_->contentSize().height - 1;
    chatView_->setFrame(ui::Rect{{0, 0}, {320, height - VORTalkToolBar::kBarHeight}});
    toolBar_->placeInSuperview();
    if (atBottom && !chatArray_.empty())
        scrollToBottom(false);
}

void VORTalkViewController::viewWillDisappear(bool animated)
{
    VORBaseViewController::viewWillDisappear(animated);
    stopTimer();
    // startTimer subscribes only when this observer is inactive, so the reset is what lets
    // viewDidAppear resume. The connection, network and receipt observers stay on while another
    // screen covers this one.
    newMessageObserver_.reset();
}

// ---- paging ----------------------------------------------------------------------------------------------

void VORTalkViewController::loadTalkDatas()
{
    // One page at a time: a second request made before the first is shown would start from the
    // same oldest message and insert the same rows twice. The flag is cleared on the main thread
    // just before showPage.
    if (loading_)
        return;
    loading_ = true;
    const std::size_t n = chatArray_.size();
    // The query is built here, before the background block, because chatArray_ belongs to the main
    // thread. The count n is taken at the same moment and decides later whether this was the first
    // page.
    OrmWhere where = talkPageWhere(friendJid_, loginJid_, chatArray_.empty() ? nullptr : chatArray_.front().get());
    fd::Weak<VORTalkViewController> weak = self();
    NSGCDThread::dispatchAsync([weak, n, where = std::move(where), friendId = friendJid_, loginId = loginJid_] {
        // Rows of the same time (a burst within the clock's step) keep their arrival order.
        auto rows = VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), where, "time desc, talkId desc", 0,
                                                         kPageSize);
        auto center = VORTalkTransfersCenter::shareCenter();
        std::vector<fd::Ref<VORTalkData>> page;
        // The search returns the newest rows first so that the limit keeps those closest to the
        // messages held; walking it backwards gives the page in reading order, oldest first.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            auto row = std::static_pointer_cast<VORTalkData>(*it);
            // A message the transfer centre still holds is shown as that same object and not as a
            // second copy from the store, so a change made to it there is what the row draws next
            // time.
            if (auto live = center->uploadMsg(row->talkId)) {
                page.push_back(live);
                continue;
            }
            if (row->type == VORTalkTypeText)
                row->setMatch();
            page.push_back(row);
        }
        // Received messages the store refused so far belong to the newest page all the same.
        if (n == 0) {
            // The store may have taken one of these between the search and this call, so ids
            // already in the page are skipped. The rest are appended and sorted into place by
            // time; the stable sort leaves messages of equal time in the order they had.
            for (const fd::Ref<VORTalkData>& kept : center->unstoredMessages(friendId, loginId)) {
                if (std::any_of(page.begin(), page.end(), [&](const auto& m) { return m->talkId == kept->talkId; }))
                    continue;
                page.push_back(kept);
            }
            std::stable_sort(page.begin(), page.end(), [](const auto& a, const auto& b) {
                return std::strtod(a->time.c_str(), nullptr) < std::strtod(b->time.c_str(), nullptr);
            });
        }
        NSGCDThread::dispatchAsyncInMailThread([weak, n, page = std::move(page)]() mutable {
            auto screen = weak.lock();
            if (!screen)
                return;
            screen->loading_ = false;
            screen->showPage(std::move(page), n == 0);
            // The page's rows were read into blocks freed as its records
            // were made: their pages go back, not kept beside the records.
            ui::trimHeapSoon();
        });
    });
}

void VORTalkViewController::showPage(std::vector<fd::Ref<VORTalkData>> page, bool first)
{
    // Only the page and the first message held before it can change their
    // date strips, and the table is asked only for their rows: paging costs
    // what the page adds.
    std::string previous;
    // Each message is compared with the one before it in the page. The page's first has no
    // predecessor here, so it is measured from zero; its strip is corrected when an older page
    // arrives above it.
    for (auto& message : page) {
        message->showTime = showsTimeAfter(message->time, previous);
        previous = message->time;
    }
    const bool above = !page.empty() && !chatArray_.empty();
    bool stripChanged = false;
    if (above) {
        // previous now holds the time of the page's last message, the new neighbour of the first
        // message held. That message's strip was worked out with nothing above it, so it may have
        // to go.
        const bool strip = showsTimeAfter(chatArray_.front()->time, previous);
        stripChanged = strip != chatArray_.front()->showTime;
        chatArray_.front()->showTime = strip;
    }
    const int added = static_cast<int>(page.size());
    // Grown by a quarter, not doubled: a long conversation paged back holds
    // its messages by the hundred thousand, and a doubled list kept room for
    // as many again.
    if (chatArray_.capacity() < chatArray_.size() + page.size())
        chatArray_.reserve(chatArray_.size() + page.size() + chatArray_.size() / 4);
    // What arrived while the page loaded stays after it.
    chatArray_.insert(chatArray_.begin(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    ui::UITableView& table = *chatView_;
    // The first page is loaded whole and scrolled to its end. A later page that is empty changes
    // no rows, but the header must still be told to finish or it would stay in its loading state.
    if (first || !above) {
        if (first || added > 0)
            table.reloadData();
        if (first)
            scrollToBottom(false);
        headView_->loadFinish();
        return;
    }
    // The page goes above the messages held, which keep their place on the screen.
    const double before = table.contentSize().height;
    std::vector<ui::IndexPath> rows;
    for (int row = 0; row < added; ++row)
        rows.push_back({0, row});
    table.insertRowsAtIndexPaths(std::move(rows));
    // The message that was row 0 now stands at index added, after the page's rows 0 to added - 1.
    if (stripChanged)
        table.reloadRowsAtIndexPaths({{0, added}});
    const ui::Point offset = table.contentOffset();
    // The offset moves down by what the content grew. If it grew from 1000 to 1600 and the offset
    // was 20, the new offset is 620 and the same message stays under the finger. The clamp keeps
    // the result within what the table can scroll to.
    const double y = offset.y + table.contentSize().height - before;
    table.setContentOffset({offset.x, std::clamp(y, table.minimumOffset().y, table.maximumOffset().y)});
    headView_->loadFinish();
}

void VORTalkViewController::headViewBeginLoad()
{
    // The header stays in its loading state for the delay before the read starts. A screen closed
    // meanwhile is not kept alive and loads nothing.
    fd::Weak<VORTalkViewController> weak = self();
    dispatch::Queue::main()->after(kTalkPullDelay, [weak] {
        if (auto screen = weak.lock())
            screen->loadTalkDatas();
    });
}

void VORTalkViewController::scrollToBottom(bool animated)
{
    UITableViewScroll::scrollToBottom(*chatView_, animated);
}

// ---- table ------------------------------------------------------------------------------------------------

int VORTalkViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    // There is one section and a row's number is its index in chatArray_. Every change to the
    // array's length must therefore be followed by a matching insert or a reload, or the table
    // would ask for rows that do not exist.
    return static_cast<int>(chatArray_.size());
}

fd::Ref<ui::UITableViewCell> VORTalkViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath path)
{
    const auto& message = chatArray_.at(static_cast<std::size_t>(path.row));
    // Yields no cell when it has none for this message; the table then gets an empty one, since it
    // needs a cell for each row it asks about.
    auto cell = VORTalkTableViewCell::tableViewCellFor(message, table, self());
    if (!cell)
        return fd::make<ui::UITableViewCell>();
    cell->loadContent(message);
    return cell;
}

double VORTalkViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath path)
{
    return VORTalkTableViewCell::heightForData(*chatArray_.at(static_cast<std::size_t>(path.row)));
}

void VORTalkViewController::scrollViewDidEndDragging(ui::UIScrollView& scrollView, bool)
{
    headView_->scrollViewDidEndDecelerating(scrollView);
}

// ---- sending ----------------------------------------------------------------------------------------------

fd::Ref<VORTalkData> VORTalkViewController::newMessage(std::uint32_t type)
{
    auto message = std::make_shared<VORTalkData>();
    message->type = type;
    return message;
}

void VORTalkViewController::sendText(const std::string& text)
{
    if (NSStrUtil::isEmptyOrNull(fd::Value(text))) {
        DialogUtil::sharedInstance()->showDlgTextOnly(viewRef(), "内容不能为空");
        return;
    }
    auto message = newMessage(VORTalkTypeText);
    message->setContent(text);
    message->setWidth(200);
    message->setMatch();
    sendMessage(message);
}

void VORTalkViewController::sendImage(const fd::Ref<gfx::Image>& image)
{
    if (!image)
        return;
    auto png = gfx::encodePng(image->bitmap());
    if (!png)
        return;
    // The message carries the cache key, not the picture's bytes. A picture that cannot be encoded
    // or stored ends here without a message, so no row is left pointing at a missing file.
    auto key = QMFileCache::shareCache()->storeFile(fd::Value::data(std::span<const std::uint8_t>(*png)));
    if (!key)
        return;
    auto message = newMessage(VORTalkTypeImage);
    message->setContent(*key);
    sendMessage(message);
}

void VORTalkViewController::sendVoice(const std::string& amr, int seconds)
{
    // The recording goes the way of a picture: its bytes into the file cache, the key into the
    // message, and no message if storing fails.
    auto key = QMFileCache::shareCache()->storeFile(fd::Value::data(std::string_view(amr)));
    if (!key)
        return;
    auto message = newMessage(VORTalkTypeVoice);
    message->soundTime = seconds;
    message->setContent(*key);
    sendMessage(message);
}

std::string VORTalkViewController::defaultHeadUrl()
{
    return fd::Settings::shared().string(kDefaultHeadUrlSetting, apiOrigin() + kDefaultHeadPath);
}

void VORTalkViewController::sendMessage(const fd::Ref<VORTalkData>& message)
{
    // Fills in what every kind of outgoing message shares. The time must be set before the strip
    // is worked out below, and the friend fields of the row carry the sender's own name and
    // picture, with fallbacks when the login has none.
    message->readed = true;
    message->time = NSTimeUtil::getNowTime();
    message->status = VORTalkStatusSending;
    message->fromSelf = true;
    message->setWidth(200);
    message->friendHeadUrl = loginHeadUrl_.empty() ? defaultHeadUrl() : loginHeadUrl_;
    message->friendName = loginCname_.empty() ? "1111" : loginCname_;
    if (showsTimeAfter(message->time, chatArray_.empty() ? std::string() : chatArray_.back()->time))
        message->showTime = true;
    chatArray_.push_back(message);
    chatView_->reloadData();
    scrollToBottom(true);
    // A short conversation grows under the bar: the newest row stays in sight.
    liftTableAboveBar();
    // The jid fields hold the id with the host added, the id fields the bare one. Paging and the
    // read marks search by the bare ids, so both pairs are set before the message is inserted.
    message->friendJid = friendJid_ + "@" + host_;
    message->loginJid = loginJid_ + "@" + host_;
    message->friendId = friendJid_;
    message->loginId = loginJid_;
    message->formatInsertToDB();
    fd::Weak<VORTalkViewController> weak = self();
    // The result is ignored: the array holds this same message, and the reload draws whatever
    // state it is in by then.
    VORTalkTransfersCenter::shareCenter()->sendMessage(message, [weak](bool) {
        if (auto screen = weak.lock())
            screen->chatView_->reloadData();
    });
    writeConversation(*message);
}

void VORTalkViewController::writeConversation(const VORTalkData& message)
{
    auto session = UserSessionManager::GetInstance();
    // The conversation list is kept per signed-in user, so without one there is no list to write
    // to.
    if (!session->currentUser())
        return;
    auto entry = VORTalkGroupData::entryForSentMessage(message, friendName_, friendHeadUrl_);
    // Puts the bare ids into the list's entry, although the message's own jid fields carry the
    // host by now.
    entry->friendJid = friendJid_;
    entry->loginJid = loginJid_;
    VORTalkGroupData::updateList(entry, session->currentUser()->UserID.stringValue());
}

// ---- receiving ----------------------------------------------------------------------------------------------

void VORTalkViewController::newMessageReceive(std::vector<fd::Ref<VORTalkData>> messages)
{
    // A page read meanwhile may hold some of them already.
    std::unordered_set<std::uint32_t> held;
    // First the ids of the batch, then which of them are on the screen. A long conversation is
    // walked once, and the second set never holds more than the batch's ids.
    for (const fd::Ref<VORTalkData>& message : messages)
        held.insert(message->talkId);
    std::unordered_set<std::uint32_t> shown;
    for (const fd::Ref<VORTalkData>& message : chatArray_)
        if (held.contains(message->talkId))
            shown.insert(message->talkId);
    const int first = static_cast<int>(chatArray_.size());
    std::vector<fd::Value> read;
    std::vector<std::uint32_t> talkIds;
    for (fd::Ref<VORTalkData>& message : messages) {
        // Skips what is on the screen and also a repeat within the batch. With 5 already shown, a
        // batch of 5, 6, 6 adds a single row for 6.
        if (!shown.insert(message->talkId).second)
            continue;
        if (showsTimeAfter(message->time, chatArray_.empty() ? std::string() : chatArray_.back()->time))
            message->showTime = true;
        message->readed = true;
        talkIds.push_back(message->talkId);
        read.emplace_back(static_cast<std::int64_t>(message->talkId));
        chatArray_.push_back(std::move(message));
    }
    if (read.empty())
        return;
    // Those the store refused so far are stored later as read.
    VORTalkTransfersCenter::shareCenter()->markUnstoredRead(loginJid_, talkIds);
    // One write marks the turn's messages read.
    std::string marks(read.size() * 2 - 1, ',');
    // The text starts as commas only and every even place becomes a question mark: three messages
    // give five characters, \"?,?,?\". The return above for an empty list matters here, since the
    // length would otherwise wrap below zero.
    for (std::size_t i = 0; i < read.size(); ++i)
        marks[i * 2] = '?';
    // Added after the marks are counted, and last, because the login's placeholder comes after the
    // list of ids in the condition.
    read.emplace_back(loginJid_);
    VORTalkData::writeQueue()->async([where = OrmWhere("talkId in (" + marks + ") and loginId=?", std::move(read))] {
        VORDBHelper::shareDBHelper()->updateToDB(VORTalkData::staticClass(), "readed=1", where);
    });
    std::vector<ui::IndexPath> rows;
    for (int row = first; row < static_cast<int>(chatArray_.size()); ++row)
        rows.push_back({0, row});
    chatView_->insertRowsAtIndexPaths(std::move(rows));
    scrollToBottom(true);
    liftTableAboveBar();
}

void VORTalkViewController::receiptNotification(std::uint32_t talkId)
{
    // Ids are unique in the list, so the search ends at the first match. A receipt for a message
    // not loaded here changes nothing but still redraws the table.
    for (auto& message : chatArray_) {
        if (message->talkId == talkId) {
            message->receipts = 1;
            break;
        }
    }
    chatView_->reloadData();
}

void VORTalkViewController::showBanner(bool shown)
{
    disconnectView_->setHidden(!shown);
    view().bringSubviewToFront(disconnectView_.get());
}

void VORTalkViewController::netChange()
{
    // Both must hold: a working network without a ready chat connection still shows the banner.
    // The timer repeats this check, so the banner also follows a change that no notification
    // announced.
    const bool online = NetworkUtil::getNetworkStatue() && VORTalkTransfersCenter::shareCenter()->isReady();
    showBanner(!online);
}

// ---- input bar ---------------------------------------------------------------------------------------------

void VORTalkViewController::talkToolBarSendText(VORTalkToolBar&, const std::string& text)
{
    scrollToBottom(true);
    sendText(text);
}

void VORTalkViewController::talkToolBarChangeHeight(VORTalkToolBar&, float height)
{
    // Kept because sending and receiving also lift the table, at moments when the bar reports
    // nothing.
    barCover_ = height;
    scrollToBottom(true);
    liftTableAboveBar();
}

void VORTalkViewController::liftTableAboveBar()
{
    auto table = chatView_;
    const ui::Rect frame = table->frame();
    const double content = table->contentSize().height;
    const double tableHeight = frame.size.height;
    const double lift = VORTalkToolBar::kBarHeight - barCover_;
    // With the bar covering 260, lift is 44 - 260 = -216. A full table moves up by all of it. A
    // table 400 high with content of 300 has 100 free below its rows, so it moves to -116; with
    // content of 100 the free 300 is enough and it stays at 0.
    const double y = content >= tableHeight ? lift : std::min(0.0, lift + (tableHeight - content));
    if (y == frame.origin.y)
        return;
    ui::UIView::animateWithDuration(0.25, [table, frame, y] {
        table->setFrame(ui::Rect{{frame.origin.x, y}, {320, frame.size.height}});
    });
}

void VORTalkViewController::pickImage(int sourceType)
{
    if (!selectImage_ || !selectImage_->respondsTo(UIViewControllerOperationDelegate::Operation::SelectImageSourceType))
        return;
    fd::Weak<VORTalkViewController> weak = self();
    selectImage_->selectImage(
        [weak](const fd::Ref<gfx::Image>& image) {
            auto screen = weak.lock();
            if (!screen)
                return;
            // The panel goes: the picture's bubble and its delivery mark show below it.
            screen->toolBar_->dismissKeyBoard();
            screen->sendImage(image);
        },
        self(), sourceType);
}

void VORTalkViewController::talkToolBarSelectImage(VORTalkToolBar&)
{
    pickImage(0);
}

void VORTalkViewController::talkToolBarTakeImage(VORTalkToolBar&)
{
    pickImage(1);
}

void VORTalkViewController::tapAction(ui::Point point)
{
    // The point is in the screen's coordinates, not the table's, so scrolling does not shift the
    // limit. Taps further down leave the keyboard as it is.
    if (point.y <= 216)
        toolBar_->dismissKeyBoard();
}

// ---- voice ----------------------------------------------------------------------------------------------

void VORTalkViewController::voiceRecordBeginRecord(VORVoiceRecordButton&)
{
    VORVoiceRecordProgressView::shareButton()->show();
    // Set anew at each press. When recording could not start, every later callback of the same
    // press returns early, so the notice stays up and the recorder is not asked to stop or cancel.
    recordUnavailable_ = !record_->startRecord();
    // Said at once, and left to its time: the rest of the press changes nothing.
    if (recordUnavailable_)
        VORVoiceRecordProgressView::shareButton()->recordUnavailable();
}

void VORTalkViewController::voiceRecordEndRecord(VORVoiceRecordButton&, float timeDuration)
{
    if (recordUnavailable_)
        return;
    const std::optional<std::string> amr = record_->stopRecord();
    // A press that recorded nothing is said as one without a microphone is.
    if (!amr) {
        VORVoiceRecordProgressView::shareButton()->recordUnavailable();
        return;
    }
    VORVoiceRecordProgressView::shareButton()->hide();
    // The length is cut to whole seconds: 3.9 is sent as 3.
    sendVoice(*amr, static_cast<int>(timeDuration));
}

void VORTalkViewController::voiceRecordCancelRecord(VORVoiceRecordButton&)
{
    if (recordUnavailable_)
        return;
    VORVoiceRecordProgressView::shareButton()->hide();
    record_->cancelRecord();
}

void VORTalkViewController::voiceRecordContinueRecord(VORVoiceRecordButton&)
{
    if (recordUnavailable_)
        return;
    VORVoiceRecordProgressView::shareButton()->reShow();
}

void VORTalkViewController::voiceRecordWillCancelRecord(VORVoiceRecordButton&)
{
    if (recordUnavailable_)
        return;
    VORVoiceRecordProgressView::shareButton()->willHide();
}

void VORTalkViewController::voiceRecordRecordTimeSmall(VORVoiceRecordButton&)
{
    if (recordUnavailable_)
        return;
    VORVoiceRecordProgressView::shareButton()->recordTimeSmall();
    // A press that was too short is thrown away: the panel shows the notice and nothing is sent.
    record_->cancelRecord();
}

void VORTalkViewController::voiceRecordRecordTimeBig(VORVoiceRecordButton&)
{
    if (recordUnavailable_)
        return;
    const std::optional<std::string> amr = record_->stopRecord();
    if (!amr) {
        VORVoiceRecordProgressView::shareButton()->recordUnavailable();
        return;
    }
    // This callback brings no duration, so the limit itself is sent as the length.
    sendVoice(*amr, VORVoiceRecordButton::kLongest);
    VORVoiceRecordProgressView::shareButton()->recordTimeBig();
}

void VORTalkViewController::updateMeters(media::AudioRecorder&, int level)
{
    VORVoiceRecordProgressView::shareButton()->setStrength(level);
}

void VORTalkViewController::PlayStatus(int status)
{
    if (status != 1)
        return;
    // Clears the playing mark on the message the player was last given; the reload then draws its
    // row at rest.
    if (playData_)
        playData_->soundStatu = 0;
    chatView_->reloadData();
}

void VORTalkViewController::talkTableCellPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk,
                                                         std::function<void(bool)> ready)
{
    // There is one player, so the message played before loses its mark when another starts.
    // Playing the same message again leaves its mark alone.
    if (playData_ && playData_ != talk)
        playData_->soundStatu = 0;
    playData_ = talk;
    palyaudio_->play(talk->content(), std::move(ready));
}

void VORTalkViewController::talkTableCellStopPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>&)
{
    palyaudio_->stopPlay();
    playData_ = nullptr;
}

// ---- rows -------------------------------------------------------------------------------------------------

void VORTalkViewController::talkTableCellDeleteAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk)
{
    // Looked up by id and not by pointer, since the cell's message may be another object than the
    // one in the list.
    auto it =
        std::find_if(chatArray_.begin(), chatArray_.end(), [&](const auto& m) { return m->talkId == talk->talkId; });
    if (it == chatArray_.end())
        return;
    // Taken before the erase, which invalidates the iterator. The queued delete holds this
    // reference and so still has the message when its turn comes, after the writes queued before
    // it.
    auto removed = *it;
    chatArray_.erase(it);
    VORTalkData::writeQueue()->async([removed] { VORDBHelper::shareDBHelper()->deleteToDB(removed); });
    chatView_->reloadData();
}

void VORTalkViewController::talkTableViewCellLookImage(VORTalkTableViewCell& cell, ui::UIImageView& image)
{
    using Op = UIViewControllerOperationDelegate::Operation;
    auto talk = cell.talk();
    if (!lookBigImage_ || !lookBigImage_->respondsTo(Op::LookBigImage) || !talk || talk->content().empty())
        return;
    std::string url = talk->content();
    // Replaces the first \"_small\", six characters long, with the large form: \"a_small.png\"
    // becomes \"a_large.png\". Content without that part is passed on unchanged.
    if (auto at = url.find("_small"); at != std::string::npos)
        url.replace(at, 6, "_large");
    auto view = std::static_pointer_cast<ui::UIImageView>(image.ref());
    lookBigImage_->lookBigImage(view, {view}, {url}, self());
}

void VORTalkViewController::coreLabelLinkClick(QMCoreLabel&, const std::string& link)
{
    pushScreenNamed(navigationController(), "BrowseViewController", {{"url", fd::Value(link)}}, BottomBar::Shown);
}

void VORTalkViewController::coreLabelPhoneClick(QMCoreLabel&, const std::string& phone)
{
    showPhoneSheet(phone);
}

void VORTalkViewController::coreLabelMobieClick(QMCoreLabel&, const std::string& mobile)
{
    showPhoneSheet(mobile);
}

void VORTalkViewController::showPhoneSheet(const std::string& number)
{
    // The sheet reports just a button index, so the number waits here until clickedButtonAtIndex
    // uses it.
    phoneNumber_ = number;
    auto* window = view().window();
    if (!window)
        return;
    auto sheet = fd::make<ui::UIActionSheet>("", self(), "取消", std::nullopt, std::vector<std::string>{"打电话"});
    sheet->setTag(kPhoneSheetTag);
    sheet->showInView(*window);
}

void VORTalkViewController::clickedButtonAtIndex(ui::UIActionSheet& sheet, int index)
{
    if (sheet.tag() != kPhoneSheetTag || index != 0)
        return;
    // The hidden web view serves only to open the tel: address. It is made at the first call and
    // kept for the next ones.
    if (!webView_) {
        webView_ = fd::make<ui::UIWebView>(view().bounds());
        webView_->setHidden(true);
        view().addSubview(webView_);
    }
    webView_->loadRequest("tel:" + phoneNumber_);
}

// ---- navigation ----------------------------------------------------------------------------------------------

void VORTalkViewController::detailAction()
{
    // With the button gone a second tap cannot start another request. The reply puts it back
    // before looking at the result, so a failure leaves it usable too.
    navigationItem().setRightBarButtonItem(nullptr);
    fd::Weak<VORTalkViewController> weak = self();
    GetUseByLoginNameRequest::Instance()->GetUseByLoginName(
        [weak](const QandelResult& result) {
            auto screen = weak.lock();
            if (!screen)
                return;
            screen->navigationItem().setRightBarButtonItem(
                ImageBarButtonItem::barItemWithImage(ui::NamedImages::named("成长记"), nullptr, screen,
                                                     ImageBarButtonItem::action(&VORTalkViewController::detailAction)));
            ProgressHUD::hideHUDForView(screen->view(), true);
            // Must come before the result is dereferenced: a false return ends the reply here. The
            // checks after it cover a reply of another type or one without a user.
            if (!QandeliOSUtil::handleMessage(result, screen->viewRef()))
                return;
            auto reply = std::dynamic_pointer_cast<GetUseByLoginNameResponse>(*result);
            if (!reply || !reply->Obj)
                return;
            pushScreenNamed(screen->navigationController(), "PersonalInfoViewController",
                            {{"U_LoginName", reply->Obj->U_LoginName},
                             {"toUserId", reply->Obj->UserID},
                             {"U_CName", reply->Obj->U_CName},
                             {"U_Avatar", reply->Obj->U_Avatar},
                             {"showMessage", fd::Value(true)}},
                            BottomBar::Shown);
        },
        friendJid_);
}

void VORTalkViewController::returnParent()
{
    auto* navigation = navigationController();
    // Pops only when a screen lies below this one. As the root of its stack, without a stack, or
    // when the pop is refused, the screen is dismissed instead.
    if (navigation && navigation->viewControllers().size() > 1 && navigation->popViewControllerAnimated(true))
        return;
    dismissViewControllerAnimated(true);
}

} // namespace tov
