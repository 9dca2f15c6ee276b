// The chat's input bar: a growing text input (or the press-to-talk button in
// its place), the emoticon keyboard below it, a small picture panel that
// slides in from the left, and the send button. It moves with the system
// keyboard and its own emoticon keyboard and reports how much of the bottom
// of the screen it covers; text leaves it only through its delegate.
#pragma once

#include "foundation/NotificationCenter.h"
#include "screens/chat/QMEmojiPageView.h"
#include "ui/ExpandingTextView.h"

namespace tov::ui {
class UIButton;
}

namespace tov {

class VORTalkToolBar;
class VORVoiceRecordButton;

class VORTalkToolBarDelegate {
public:
    virtual ~VORTalkToolBarDelegate() = default;
    virtual void talkToolBarSendText(VORTalkToolBar&, const std::string& text) { (void)text; }
    virtual void talkToolBarChangeHeight(VORTalkToolBar&, float height) { (void)height; }
    virtual void talkToolBarSelectImage(VORTalkToolBar&) {}
    virtual void talkToolBarTakeImage(VORTalkToolBar&) {}
};

class VORTalkToolBar : public ui::UIView, public QMEmojiPageViewDelegate, public ExpandingTextViewDelegate {
    TOV_UI_CLASS(VORTalkToolBar, ui::UIView)
public:
    static constexpr double kBarHeight = 44;
    static constexpr double kEmojiHeight = 216;
    static constexpr double kPanelWidth = 95;
    static constexpr double kPanelHeight = 44;
    static constexpr double kAnimation = 0.25;
    static constexpr int kPickTag = 101;
    static constexpr int kTakeTag = 102;

    // The bar, built in code, 320 x 44; the owner places it.
    static fd::Ref<VORTalkToolBar> newTalkToolBar(const fd::Weak<VORTalkToolBarDelegate>& owner);
    VORTalkToolBar();
    ~VORTalkToolBar() override;

    VORTalkToolBarDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<VORTalkToolBarDelegate> delegate) { delegate_ = std::move(delegate); }

    ui::UIButton& btnFace() const { return *btnFace_; }
    ui::UIButton& btnAdd() const { return *btnAdd_; }
    ui::UIButton& btnKeyboard() const { return *btnKeyboard_; }
    ui::UIButton& btnSend() const { return *btnSend_; }
    ui::UIButton& btnVoice() const { return *btnVoice_; }
    VORVoiceRecordButton& recordVoice() const { return *recordVoice_; }
    ExpandingTextView& textView() const { return *textView_; }
    QMEmojiPageView& emojiPageView() const { return *emojiPageView_; }
    ui::UIView& picView() const { return *picView_; }

    void btnFaceAction();
    void btnAddAction();
    void btnVoiceAction();
    void btnKeyboardAction();
    void btnSendAction();
    void tackImageAction();
    void selectImageAction();

    void showEmojiPageView();
    void beginRecord();
    void beginEdit();
    void showContainerView();
    void dismissKeyBoard();

    void didMoveToSuperview() override;
    // The superview changed its height: the bar goes to its bottom, the
    // emoticon keyboard and the panel below and beside it.
    void placeInSuperview();

    // ExpandingTextViewDelegate
    void expandingTextViewWillChangeHeight(ExpandingTextView&, float height) override;
    std::optional<bool> expandingTextViewShouldReturn(ExpandingTextView&) override;
    void expandingTextViewDidChange(ExpandingTextView&) override;
    // QMEmojiPageViewDelegate
    void emojiPageViewIconClick(QMEmojiPageView&, const std::string& code) override;
    void emojiPageViewDeleteClick(QMEmojiPageView&, const DeleteBlock& actionBlock) override;
    void emojiPageViewSendClick(QMEmojiPageView&) override;

private:
    void build();
    void observeKeyboard();
    void inputKeyboardWillShow(const fd::Notification& notification);
    void inputKeyboardWillHide();
    // The button row after a change: the voice key in the text modes, the
    // keyboard key in press-to-talk, the send key always.
    enum class InputMode { Text, Voice };
    void showButtons(InputMode mode);
    ui::Rect parkedEmoji() const;
    ui::Rect parkedPanel() const;
    void reportHeight(double height);
    void updateSendState();
    void send();
    double superHeight() const;

    fd::Ref<ui::UIButton> btnFace_;
    fd::Ref<ui::UIButton> btnAdd_;
    fd::Ref<ui::UIButton> btnKeyboard_;
    fd::Ref<ui::UIButton> btnSend_;
    fd::Ref<ui::UIButton> btnVoice_;
    fd::Ref<VORVoiceRecordButton> recordVoice_;
    fd::Ref<ExpandingTextView> textView_;
    fd::Ref<QMEmojiPageView> emojiPageView_;
    fd::Ref<ui::UIView> picView_;
    fd::Weak<VORTalkToolBarDelegate> delegate_;
    fd::Subscription keyboardShow_;
    fd::Subscription keyboardHide_;
};

} // namespace tov
