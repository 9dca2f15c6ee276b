// The first tab, "消息": five rows that open the school modules with their
// unread counters, then the user's chat conversations, under a search field
// for announcements (and, while the chat cannot sign in for want of the
// password, a line that says so). It keeps the chat connection alive with one 10 s check
// for the whole class while a user is signed in, merges every received chat
// message into the conversation list with one sound, and puts the modules'
// unread total on the tab's badge.
#pragma once

#include "chat/VORTalkGroupData.h"
#include "foundation/Subscription.h"
#include "ui/BaseListViewController.h"
#include "uikit/UILabel.h"
#include "uikit/UITextField.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov {

class VORTalkData;
class VORTalkGroupData;

class ChatMainViewController : public BaseListViewController, public ui::UITextFieldDelegate {
public:
    static constexpr int kModuleRows = 5;
    static constexpr double kCheckSeconds = 10.0;
    static constexpr const char* kUnreadMessageNotification = "UnreadMessageNotification";
    // Under the search field while the session's password could not be read.
    static constexpr const char* kChatOffNotice = "聊天未登录：无法读取本机保存的密码，\n请退出登录后重新登录。";

    struct Module {
        const char* image;
        const char* title;
        int type;
        const char* screen;
    };
    static const Module kModules[kModuleRows];

    // What the program does for a new chat message while it is active (the
    // sound and the vibration); set by the application.
    using NewMessageAlert = std::function<void()>;
    static void setNewMessageAlert(NewMessageAlert alert);

    ChatMainViewController();
    ~ChatMainViewController() override;

    // Stops the class's chat check (sign-out).
    static void CloseTimer();
    // Whether the class's check is running.
    static bool timerRunning();
    // The check: a signed-in user's chat is signed in again only when its
    // stream is neither signed in nor still signing in, and never without
    // the user's password.
    void netChange();
    static void chatCheck();

    void UnreadMessageUpdate();
    void ShowTitle();
    void getSchoolConfRequest();

    // The time of a conversation row at `now`: "今天", "昨天" or "前天" and the
    // time of day for the last three calendar days, else the date.
    static std::string conversationTime(double lastTime, double now);

    const std::map<std::string, fd::Ref<VORTalkGroupData>>& groupdatas() const { return groupdatas_; }
    const std::vector<std::string>& groupdataskeys() const { return groupdataskeys_; }
    ui::UITextField& txtSearch() const { return *txtSearch_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void InitTableView() override;
    void GetDataSource() override;

    int numberOfRowsInSection(ui::UITableView&, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override;
    double heightForHeaderInSection(ui::UITableView&, int) override;
    fd::Ref<ui::UIView> viewForHeaderInSection(ui::UITableView&, int) override;
    void didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    bool canEditRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    bool commitsEditing() const override { return true; }
    void commitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style, ui::IndexPath indexPath) override;
    ui::UITableViewCellEditingStyle editingStyleForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(ui::UITableView&,
                                                                                ui::IndexPath) override;
    void scrollViewWillBeginDragging(ui::UIScrollView&) override;
    bool textFieldShouldReturn(ui::UITextField& field) override;
    bool textFieldShouldClear(ui::UITextField& field) override;

    TOV_OBJECT(ChatMainViewController, BaseListViewController)

private:
    fd::Ref<ChatMainViewController> self();
    // Shows or hides the line on the chat being off, as the session and the
    // chat's store are, or on the store set aside; the unreadable password's
    // line comes first, then the chat's pause.
    void showChatOffNotice();
    void loadGroupData();
    void showGroupData(const VORTalkGroupData::List& list);
    // Once a sign-in: the stored list brought up to the store's newest
    // messages, off the main thread; shown when it comes.
    void catchUpWithStore();
    // From the list's queue: shows a list that changed, if its user is still signed in.
    static void showChangedList(const fd::Weak<ChatMainViewController>& weak, const std::string& userId,
                                std::optional<VORTalkGroupData::List> list);
    // The messages announced in one main-loop turn, merged into the list at once.
    void newmessageAction(const std::vector<fd::Ref<VORTalkData>>& messages);
    // Asks the server once who the sender is; its answer fills in a name or
    // picture the sender's messages leave out.
    void checkSenderProfile(const std::string& friendId);
    // The unread messages of a conversation: its unread rows as last read,
    // and those received that are not stored (refused so far, or shown only).
    int unreadCount(const std::string& friendId, const std::string& loginId) const;
    // The store's count; off the main thread, which the store's writer may hold.
    static int storedUnreadCount(const std::string& friendId, const std::string& loginId);
    // Reads the listed conversations' counts again, off the main thread.
    void refreshUnreadCounts();
    // Takes counts read for `login`; false when another user is signed in by now.
    bool showUnreadCounts(const std::string& login, const std::map<std::string, int>& counts);
    void openModule(int row);
    void openConversation(const VORTalkGroupData& entry);

    std::map<std::string, fd::Ref<VORTalkGroupData>> groupdatas_;
    std::vector<std::string> groupdataskeys_;
    fd::Ref<ui::UITextField> txtSearch_;
    fd::Ref<ui::UIView> searchView_;
    fd::Ref<ui::UILabel> chatOffNotice_;
    fd::Subscription newMessageObserver_;
    fd::Subscription unreadObserver_;
    fd::Subscription intakeObserver_;
    // The server's name and head picture of each sender asked about this
    // session; none while the answer is outstanding.
    struct SenderProfile {
        std::string name;
        std::string avatar;
    };
    std::map<std::string, std::optional<SenderProfile>> senderProfiles_;
    // Each conversation's unread rows, by the friend's login name, as last read.
    std::map<std::string, int> unreadCounts_;
    // The version of the list shown (VORTalkGroupData::List).
    std::uint64_t shownVersion_ = 0;
    // The stored list was caught up with the store for this sign-in.
    bool listCaughtUp_ = false;
    // Merged entries waiting for the list's queue, which takes them all at once.
    struct ListWrites {
        std::mutex mutex;
        std::vector<fd::Ref<VORTalkGroupData>> entries;
        bool queued = false;
    };
    std::shared_ptr<ListWrites> listWrites_ = std::make_shared<ListWrites>();
};

} // namespace tov
