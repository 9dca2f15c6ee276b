// The one-to-one chat screen: bubbles of one friend's stored messages, paged
// backwards 10 at a time off the main thread, over the input bar; sends
// text, pictures and voice through the transfer centre, shows received
// messages and receipts as they come, a banner while the chat is offline,
// plays voices, and keeps the conversation list of the messages tab.
#pragma once

#include "chat/PlayAudio.h"
#include "chat/RecordAudio.h"
#include "foundation/Subscription.h"
#include "screens/chat/QMCoreLabel.h"
#include "screens/chat/UIViewControllerOperationDelegate.h"
#include "screens/chat/VORTalkTableViewCell.h"
#include "screens/chat/VORTalkToolBar.h"
#include "screens/chat/VORVoiceRecordButton.h"
#include "ui/VORBaseViewController.h"
#include "uikit/UIActionSheet.h"

#include <memory>
#include <string>
#include <vector>

namespace tov::dispatch {
class Timer;
}
namespace tov::ui {
class UIWebView;
}

namespace tov {

class PageHeadView;
class VORTalkData;
class VORTalkGroupData;

class VORTalkViewController : public VORBaseViewController,
                              public VORTalkToolBarDelegate,
                              public VORVoiceRecordButtonDelegate,
                              public RecordAudioDelegate,
                              public ui::UITableViewDelegate,
                              public ui::UITableViewDataSource,
                              public VORTalkTableViewCellDelegate,
                              public PlayAudioDelegate,
                              public ui::UIActionSheetDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr double kShowTimeGap = 18000;
    static constexpr int kPhoneSheetTag = 102;
    // The setting that names the head picture sent for a user who has none.
    static constexpr const char* kDefaultHeadUrlSetting = "chat.defaultHeadUrl";
    // Its default: the default head picture on the API server.
    static constexpr const char* kDefaultHeadPath = "/files/avatar/default_head_large.png";
    static std::string defaultHeadUrl();

    VORTalkViewController();
    ~VORTalkViewController() override;

    // The eight values every opener sets.
    const std::string& loginJid() const { return loginJid_; }
    void setLoginJid(std::string v) { loginJid_ = std::move(v); }
    const std::string& friendJid() const { return friendJid_; }
    void setFriendJid(std::string v) { friendJid_ = std::move(v); }
    const std::string& host() const { return host_; }
    void setHost(std::string v) { host_ = std::move(v); }
    const std::string& loginHeadUrl() const { return loginHeadUrl_; }
    void setLoginHeadUrl(std::string v) { loginHeadUrl_ = std::move(v); }
    const std::string& loginCname() const { return loginCname_; }
    void setLoginCname(std::string v) { loginCname_ = std::move(v); }
    const std::string& friendName() const { return friendName_; }
    void setFriendName(std::string v) { friendName_ = std::move(v); }
    const std::string& password() const { return password_; }
    void setPassword(std::string v) { password_ = std::move(v); }
    const std::string& friendHeadUrl() const { return friendHeadUrl_; }
    void setFriendHeadUrl(std::string v) { friendHeadUrl_ = std::move(v); }

    // The conversation entries built from the stored messages (see VORTalkGroupData).
    static void getGrouptTalkData(std::string_view loginId, int offset, int limit,
                                  std::function<void(std::vector<fd::Ref<VORTalkGroupData>>)> callback);
    // Whether a message shows its time against its predecessor's (0 for the first).
    static bool showsTimeAfter(const std::string& time, const std::string& previous);

    VORTalkToolBar& toolBar() const { return *toolBar_; }
    ui::UITableView& chatView() const { return *chatView_; }
    const std::vector<fd::Ref<VORTalkData>>& chatArray() const { return chatArray_; }
    PageHeadView& headView() const { return *headView_; }
    ui::UIView& disconnectView() const { return *disconnectView_; }
    const fd::Ref<VORTalkData>& playData() const { return playData_; }
    const std::string& phoneNumber() const { return phoneNumber_; }
    RecordAudio& record() const { return *record_; }
    PlayAudio& palyaudio() const { return *palyaudio_; }
    void setSelectImage(std::shared_ptr<UIViewControllerOperationDelegate> tool) { selectImage_ = std::move(tool); }
    void setLookBigImage(std::shared_ptr<UIViewControllerOperationDelegate> tool) { lookBigImage_ = std::move(tool); }
    UIViewControllerOperationDelegate* selectImage() const { return selectImage_.get(); }
    UIViewControllerOperationDelegate* lookBigImage() const { return lookBigImage_.get(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void loadTalkDatas();
    void headViewBeginLoad();
    void sendText(const std::string& text);
    void sendImage(const fd::Ref<gfx::Image>& image);
    void sendVoice(const std::string& amr, int seconds);
    void netChange();
    void tapAction(ui::Point point);
    void detailAction();
    void returnParent();

    // ---- parts ----
    void talkToolBarSendText(VORTalkToolBar&, const std::string& text) override;
    void talkToolBarChangeHeight(VORTalkToolBar&, float height) override;
    void talkToolBarSelectImage(VORTalkToolBar&) override;
    void talkToolBarTakeImage(VORTalkToolBar&) override;
    void voiceRecordBeginRecord(VORVoiceRecordButton&) override;
    void voiceRecordEndRecord(VORVoiceRecordButton&, float timeDuration) override;
    void voiceRecordCancelRecord(VORVoiceRecordButton&) override;
    void voiceRecordContinueRecord(VORVoiceRecordButton&) override;
    void voiceRecordWillCancelRecord(VORVoiceRecordButton&) override;
    void voiceRecordRecordTimeSmall(VORVoiceRecordButton&) override;
    void voiceRecordRecordTimeBig(VORVoiceRecordButton&) override;
    void updateMeters(media::AudioRecorder&, int level) override;
    void PlayStatus(int status) override;
    void talkTableCellPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk,
                                      std::function<void(bool)> ready) override;
    void talkTableCellStopPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk) override;
    void talkTableCellDeleteAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk) override;
    void talkTableViewCellLookImage(VORTalkTableViewCell&, ui::UIImageView& image) override;
    void coreLabelLinkClick(QMCoreLabel&, const std::string& link) override;
    void coreLabelPhoneClick(QMCoreLabel&, const std::string& phone) override;
    void coreLabelMobieClick(QMCoreLabel&, const std::string& mobile) override;
    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override;

    int numberOfRowsInSection(ui::UITableView&, int) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    void scrollViewDidEndDragging(ui::UIScrollView& scrollView, bool willDecelerate) override;

    TOV_OBJECT(VORTalkViewController, VORBaseViewController,
               prop("loginJid", &VORTalkViewController::loginJid, &VORTalkViewController::setLoginJid),
               prop("friendJid", &VORTalkViewController::friendJid, &VORTalkViewController::setFriendJid),
               prop("host", &VORTalkViewController::host, &VORTalkViewController::setHost),
               prop("loginHeadUrl", &VORTalkViewController::loginHeadUrl, &VORTalkViewController::setLoginHeadUrl),
               prop("loginCname", &VORTalkViewController::loginCname, &VORTalkViewController::setLoginCname),
               prop("friendName", &VORTalkViewController::friendName, &VORTalkViewController::setFriendName),
               prop("password", &VORTalkViewController::password, &VORTalkViewController::setPassword),
               prop("friendHeadUrl", &VORTalkViewController::friendHeadUrl, &VORTalkViewController::setFriendHeadUrl))

private:
    fd::Ref<VORTalkViewController> self();
    void sendMessage(const fd::Ref<VORTalkData>& message);
    void writeConversation(const VORTalkData& message);
    // The friend's messages announced in one main-loop turn, shown at once.
    void newMessageReceive(std::vector<fd::Ref<VORTalkData>> messages);
    void receiptNotification(std::uint32_t talkId);
    void showBanner(bool shown);
    void showPhoneSheet(const std::string& number);
    // Asks the picture tool: 0 the library, 1 the camera; the picture is sent.
    void pickImage(int sourceType);
    void scrollToBottom(bool animated);
    // Moves the table up out of the way of what covers the bottom (the bar
    // and the keyboard or panel below it), as far as its rows need.
    void liftTableAboveBar();
    // Puts a page of older messages (oldest first) before those held; the first page scrolls to the bottom.
    void showPage(std::vector<fd::Ref<VORTalkData>> page, bool first);
    fd::Ref<VORTalkData> newMessage(std::uint32_t type);
    void startTimer();
    void stopTimer();

    std::string phoneNumber_;
    fd::Ref<ui::UIWebView> webView_;
    std::shared_ptr<dispatch::Timer> timer_;
    fd::Ref<VORTalkToolBar> toolBar_;
    fd::Ref<ui::UITableView> chatView_;
    std::vector<fd::Ref<VORTalkData>> chatArray_;
    fd::Ref<PageHeadView> headView_;
    fd::Ref<RecordAudio> record_;
    fd::Ref<PlayAudio> palyaudio_;
    fd::Ref<VORTalkData> playData_;
    fd::Ref<ui::UIView> disconnectView_;
    std::shared_ptr<UIViewControllerOperationDelegate> selectImage_;
    std::shared_ptr<UIViewControllerOperationDelegate> selectVedio_;
    std::shared_ptr<UIViewControllerOperationDelegate> selectPlace_;
    std::shared_ptr<UIViewControllerOperationDelegate> selectFile_;
    std::shared_ptr<UIViewControllerOperationDelegate> lookBigImage_;
    std::string loginJid_;
    std::string friendJid_;
    std::string loginHeadUrl_;
    std::string loginCname_;
    std::string host_;
    std::string friendName_;
    std::string password_;
    std::string friendHeadUrl_;

    fd::Subscription newMessageObserver_;
    fd::Subscription connectObserver_;
    fd::Subscription networkObserver_;
    fd::Subscription receiptObserver_;
    // A page load is under way (pages never overlap).
    bool loading_ = false;
    // The press began with nothing to record from.
    bool recordUnavailable_ = false;
    // The view height the table and the bar were placed for.
    double laidOutHeight_ = 0;
    // What covers the bottom of the view: the bar, with the keyboard or panel below it.
    double barCover_ = VORTalkToolBar::kBarHeight;
};

} // namespace tov
