// The chat's input bar.
#include "screens/chat/VORTalkToolBar.h"

#include "foundation/NotificationCenter.h"
#include "screens/chat/VORVoiceRecordButton.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"

namespace tov {
namespace {

// Builds the input bar and moves it together with the emoji page and the picture panel, which are
// its siblings in the superview and not its children. showEmojiPageView, beginRecord,
// dismissKeyBoard and inputKeyboardWillShow each work out frames for all three, animate them and
// report to the delegate how much of the superview is now covered from the bottom. The send
// button, the Return key and the emoji page's send all end in send, which passes the text to the
// delegate and clears the field. The factory has to run build first, as the children are null
// until then.
fd::Ref<ui::UIButton> vorTalkBarButton(ui::UIView& parent, ui::Rect frame, std::string_view image, std::string label)
{
    auto button = fd::make<ui::UIButton>(frame);
    button->setImage(ui::NamedImages::named(image), ui::UIControlState::Normal);
    button->setAccessibilityLabel(std::move(label));
    parent.addSubview(button);
    return button;
}

} // namespace

fd::Ref<VORTalkToolBar> VORTalkToolBar::newTalkToolBar(const fd::Weak<VORTalkToolBarDelegate>& owner)
{
    auto bar = fd::make<VORTalkToolBar>();
    bar->build();
    bar->setDelegate(owner);
    return bar;
}

VORTalkToolBar::VORTalkToolBar() : UIView(ui::Rect{{0, 0}, {320, kBarHeight}}) {}

VORTalkToolBar::~VORTalkToolBar() = default;

void VORTalkToolBar::build()
{
    setBackgroundColor(ui::Color::grey(0.96));
    layer().setBorderWidth(0.5);
    layer().setBorderColor(ui::Color::grey(0.8));
    // The bar grows with the text, and its buttons should keep their frames when it does.
    setAutoresizesSubviews(false);

    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    // Wraps a method as a button action. The action holds the bar weakly, since the bar owns the
    // buttons and a strong capture would close a cycle; once the bar is gone a tap does nothing.
    auto action = [self](void (VORTalkToolBar::*method)()) {
        fd::Weak<VORTalkToolBar> weak = self;
        return [weak, method](ui::UIControl&, const ui::UIEvent*) {
            if (auto bar = weak.lock())
                (bar.get()->*method)();
        };
    };
    btnVoice_ = vorTalkBarButton(*this, {{3, 5}, {34, 34}}, "chat_btn_voice", "语音");
    btnVoice_->addAction(action(&VORTalkToolBar::btnVoiceAction), ui::UIControlEvents::TouchUpInside);
    // Takes the same frame as the voice button. showButtons keeps just one of the two visible.
    btnKeyboard_ = vorTalkBarButton(*this, {{3, 5}, {34, 34}}, "chat_btn_keyboard", "键盘");
    btnKeyboard_->addAction(action(&VORTalkToolBar::btnKeyboardAction), ui::UIControlEvents::TouchUpInside);
    btnKeyboard_->setHidden(true);

    textView_ = fd::make<ExpandingTextView>(ui::Rect{{40, 4}, {150, 36}}, ExpandingTextViewBackground::None,
                                            ExpandingTextViewOrigin::InterfaceFile);
    textView_->setFont(gfx::Font::systemFont(16));
    textView_->setBackgroundColor(ui::Color::white());
    textView_->setAccessibilityLabel("输入框");
    textView_->setMaximumNumberOfLines(5);
    textView_->sizeToFit();
    // Read after sizeToFit, because the font decides the height. The next line then centres the
    // field in the bar.
    const double textHeight = textView_->frame().size.height;
    textView_->setFrame(ui::Rect{{40, (kBarHeight - textHeight) / 2}, {150, textHeight}});
    addSubview(textView_);

    // Covers the text field's place; beginRecord and beginEdit swap which of them is hidden.
    recordVoice_ = fd::make<VORVoiceRecordButton>(ui::Rect{{40, 8}, {150, 28}});
    recordVoice_->setHidden(true);
    addSubview(recordVoice_);

    btnFace_ = vorTalkBarButton(*this, {{192, 5}, {34, 34}}, "chat_btn_face", "表情");
    btnFace_->addAction(action(&VORTalkToolBar::btnFaceAction), ui::UIControlEvents::TouchUpInside);
    btnAdd_ = vorTalkBarButton(*this, {{228, 5}, {34, 34}}, "chat_btn_add", "更多");
    btnAdd_->addAction(action(&VORTalkToolBar::btnAddAction), ui::UIControlEvents::TouchUpInside);
    btnSend_ = fd::make<ui::UIButton>(ui::Rect{{264, 7}, {52, 30}});
    btnSend_->setTitle("发送", ui::UIControlState::Normal);
    btnSend_->setTitleColor(ui::Color::white(), ui::UIControlState::Normal);
    btnSend_->setBackgroundColor(ui::Color::rgb(0.16, 0.55, 0.92));
    btnSend_->layer().setCornerRadius(4);
    btnSend_->setAccessibilityLabel("发送消息");
    btnSend_->addAction(action(&VORTalkToolBar::btnSendAction), ui::UIControlEvents::TouchUpInside);
    addSubview(btnSend_);

    // Neither this page nor the panel below is added to the bar. didMoveToSuperview puts them into
    // the parent.
    emojiPageView_ = fd::make<QMEmojiPageView>(ui::Rect{{0, 0}, {320, kEmojiHeight}});
    emojiPageView_->setDelegate(self);

    picView_ = fd::make<ui::UIView>(ui::Rect{{-kPanelWidth, 0}, {kPanelWidth, kPanelHeight}});
    picView_->setBackgroundColor(ui::Color::grey(0.9));
    auto pick = vorTalkBarButton(*picView_, {{5, 4}, {36, 36}}, "chat_panel_picture", "相册");
    pick->setTag(kPickTag);
    pick->addAction(action(&VORTalkToolBar::selectImageAction), ui::UIControlEvents::TouchUpInside);
    auto take = vorTalkBarButton(*picView_, {{50, 4}, {36, 36}}, "chat_panel_camera", "拍照");
    take->setTag(kTakeTag);
    take->addAction(action(&VORTalkToolBar::tackImageAction), ui::UIControlEvents::TouchUpInside);
    observeKeyboard();
}

void VORTalkToolBar::observeKeyboard()
{
    auto& center = fd::NotificationCenter::defaultCenter();
    fd::Weak<fd::Object> owner = ref();
    auto* self = this;
    keyboardShow_ = center.subscribe(owner, ui::kUIKeyboardWillShowNotification, fd::Value(),
                                     [self](const fd::Notification& n) { self->inputKeyboardWillShow(n); });
    keyboardHide_ = center.subscribe(owner, ui::kUIKeyboardWillHideNotification, fd::Value(),
                                     [self](const fd::Notification&) { self->inputKeyboardWillHide(); });
}

// Zero without a superview, so callers can still compute frames; the results mean nothing until
// the bar is placed.
double VORTalkToolBar::superHeight() const
{
    return superview() ? superview()->frame().size.height : 0;
}

// Directly below the superview's bottom edge, so out of sight and ready to slide up.
ui::Rect VORTalkToolBar::parkedEmoji() const
{
    const double width = superview() ? superview()->frame().size.width : 320;
    return ui::Rect{{0, superHeight()}, {width, kEmojiHeight}};
}

// One panel width left of the edge, with its bottom on the top line of a bar resting at the
// bottom: for a superview 480 high and a bar 44 high, that is at 436.
ui::Rect VORTalkToolBar::parkedPanel() const
{
    return ui::Rect{{-kPanelWidth, superHeight() - frame().size.height - kPanelHeight}, {kPanelWidth, kPanelHeight}};
}

void VORTalkToolBar::didMoveToSuperview()
{
    // Null when the bar has just been taken out of its parent; there is nothing to attach then.
    auto* parent = superview();
    if (!parent)
        return;
    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    textView_->setReturnKeyType(ui::UIReturnKeyType::Send);
    textView_->setDelegate(self);
    textView_->setMaximumNumberOfLines(5);
    textView_->internalTextView().layer().setBorderWidth(0.3);
    textView_->internalTextView().layer().setBorderColor(ui::Color::grey(2.0 / 3));
    emojiPageView_->setFrame(ui::Rect{{0, parent->frame().size.height}, {320, kEmojiHeight}});
    picView_->setFrame(ui::Rect{{-kPanelWidth, frame().origin.y - kPanelHeight}, {kPanelWidth, kPanelHeight}});
    // Added after the bar, so both lie in front of it, and the emoji page in front of the panel.
    parent->addSubview(picView_);
    parent->addSubview(emojiPageView_);
}

// Puts everything to rest without an animation and, unlike the moves below, without reporting a
// height.
void VORTalkToolBar::placeInSuperview()
{
    if (!superview())
        return;
    const double H = superHeight();
    const double h = frame().size.height;
    setFrame(ui::Rect{{0, H - h}, {320, h}});
    emojiPageView_->setFrame(parkedEmoji());
    picView_->setFrame(parkedPanel());
    btnAdd_->setSelected(false);
}

// The height runs from the superview's bottom up to the bar's top, so it includes the bar and
// whatever lies beneath it.
void VORTalkToolBar::reportHeight(double height)
{
    if (auto* d = delegate())
        d->talkToolBarChangeHeight(*this, static_cast<float>(height));
}

void VORTalkToolBar::showButtons(InputMode mode)
{
    btnVoice_->setHidden(mode == InputMode::Voice);
    btnKeyboard_->setHidden(mode == InputMode::Text);
    btnSend_->setHidden(false);
}

void VORTalkToolBar::btnFaceAction()
{
    showEmojiPageView();
}

void VORTalkToolBar::btnVoiceAction()
{
    beginRecord();
}

void VORTalkToolBar::btnKeyboardAction()
{
    beginEdit();
}

void VORTalkToolBar::btnAddAction()
{
    showContainerView();
}

void VORTalkToolBar::btnSendAction()
{
    send();
}

void VORTalkToolBar::tackImageAction()
{
    if (auto* d = delegate())
        d->talkToolBarTakeImage(*this);
}

void VORTalkToolBar::selectImageAction()
{
    if (auto* d = delegate())
        d->talkToolBarSelectImage(*this);
}

void VORTalkToolBar::showEmojiPageView()
{
    // Hidden before the keyboard is dismissed, because inputKeyboardWillHide reads this flag to
    // choose between the voice and keyboard buttons.
    recordVoice_->setHidden(true);
    textView_->setHidden(false);
    textView_->resignFirstResponder();
    showButtons(InputMode::Text);
    const double H = superHeight();
    const double h = frame().size.height;
    const double width = superview() ? superview()->bounds().size.width : 320;
    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    const ui::Rect emoji{{0, H - kEmojiHeight}, {parkedEmoji().size.width, kEmojiHeight}};
    const ui::Rect bar{{0, H - kEmojiHeight - h}, {width, h}};
    const ui::Rect panel = parkedPanel();
    btnAdd_->setSelected(false);
    emojiPageView_->drawIconPictures();
    ui::UIView::animateWithDuration(kAnimation, [self, emoji, bar, panel] {
        self->emojiPageView_->setFrame(emoji);
        self->setFrame(bar);
        self->picView_->setFrame(panel);
    });
    reportHeight(h + kEmojiHeight);
}

void VORTalkToolBar::beginRecord()
{
    textView_->resignFirstResponder();
    textView_->setHidden(true);
    recordVoice_->setHidden(false);
    // Has to follow the dismissal above. The keyboard's hide handler may have run while the record
    // button was still hidden and chosen the text buttons.
    showButtons(InputMode::Voice);
    const double H = superHeight();
    const double h = frame().size.height;
    const double width = superview() ? superview()->bounds().size.width : 320;
    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    const ui::Rect emoji = parkedEmoji();
    const ui::Rect bar{{0, H - h}, {width, h}};
    const ui::Rect panel{{-kPanelWidth, H - h - kPanelHeight}, {kPanelWidth, kPanelHeight}};
    btnAdd_->setSelected(false);
    ui::UIView::animateWithDuration(kAnimation, [self, emoji, bar, panel] {
        self->emojiPageView_->setFrame(emoji);
        self->setFrame(bar);
        self->picView_->setFrame(panel);
    });
    reportHeight(h);
}

// Moves nothing itself: focusing the field brings up the keyboard, and inputKeyboardWillShow then
// places the bar.
void VORTalkToolBar::beginEdit()
{
    recordVoice_->setHidden(true);
    textView_->setHidden(false);
    showButtons(InputMode::Text);
    textView_->becomeFirstResponder();
}

void VORTalkToolBar::showContainerView()
{
    // Taken from where the bar stands now, so the panel opens right above it even when the
    // keyboard or the emoji page has lifted it.
    const double y = frame().origin.y;
    auto panel = picView_;
    // The button's selected flag is the only record of whether the panel is open. Methods that
    // park the panel clear it as well; otherwise the next tap would close a panel that is already
    // closed.
    const bool open = !btnAdd_->isSelected();
    btnAdd_->setSelected(open);
    const ui::Rect to{{open ? 0 : -kPanelWidth, y - kPanelHeight}, {kPanelWidth, kPanelHeight}};
    ui::UIView::animateWithDuration(kAnimation, [panel, to] { panel->setFrame(to); });
}

void VORTalkToolBar::dismissKeyBoard()
{
    textView_->resignFirstResponder();
    // Keeps the current mode: a visible record button means voice input was on and stays on.
    showButtons(recordVoice_->isHidden() ? InputMode::Text : InputMode::Voice);
    const double H = superHeight();
    const double h = frame().size.height;
    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    const ui::Rect bar{{0, H - h}, {320, h}};
    const ui::Rect panel{{-kPanelWidth, H - h - kPanelHeight}, {kPanelWidth, kPanelHeight}};
    const ui::Rect emoji = parkedEmoji();
    btnAdd_->setSelected(false);
    ui::UIView::animateWithDuration(kAnimation, [self, bar, panel, emoji] {
        self->setFrame(bar);
        self->picView_->setFrame(panel);
        self->emojiPageView_->setFrame(emoji);
    });
    reportHeight(h);
}

void VORTalkToolBar::inputKeyboardWillShow(const fd::Notification& notification)
{
    if (!superview())
        return;
    showButtons(InputMode::Text);
    // Uses the keyboard's own duration in place of kAnimation, so that bar and keyboard move for
    // the same time.
    const double duration = notification.userInfo[ui::kUIKeyboardAnimationDurationUserInfoKey].doubleValue();
    const double K = ui::rectFromValue(notification.userInfo[ui::kUIKeyboardFrameEndUserInfoKey]).size.height;
    const double H = superHeight();
    const double h = frame().size.height;
    auto self = std::static_pointer_cast<VORTalkToolBar>(ref());
    // The bar rests on the keyboard. With a superview of 480, a bar of 44 and a keyboard of 216
    // its y is 220, and the height reported below is 260.
    const ui::Rect bar{{0, H - h - K}, {320, h}};
    const ui::Rect emoji = parkedEmoji();
    const ui::Rect panel{{-kPanelWidth, H - h - kPanelHeight}, {kPanelWidth, kPanelHeight}};
    btnAdd_->setSelected(false);
    ui::UIView::animateWithDuration(duration, [self, bar, emoji, panel] {
        self->setFrame(bar);
        self->emojiPageView_->setFrame(emoji);
        self->picView_->setFrame(panel);
    });
    reportHeight(K + h);
}

// Only corrects the buttons. Moving the bar is left to the method that dismissed the keyboard,
// since the target differs: above the emoji page or at the bottom.
void VORTalkToolBar::inputKeyboardWillHide()
{
    if (!superview())
        return;
    showButtons(recordVoice_->isHidden() ? InputMode::Text : InputMode::Voice);
}

void VORTalkToolBar::expandingTextViewWillChangeHeight(ExpandingTextView& view, float height)
{
    // The field still has its old height at this point, so D is the growth, negative when lines
    // are removed. From 36 to 55 it is 19: a bar at y 220 and 44 high goes to y 201 and 63 high,
    // and its bottom edge stays at 264.
    const double D = height - view.frame().size.height;
    if (D == 0)
        return;
    ui::Rect bar = frame();
    bar.origin.y -= D;
    bar.size.height += D;
    setFrame(bar);
    // Computed from the new top and not from the bar's height alone, so it also counts a keyboard
    // or emoji page below.
    reportHeight(superHeight() - bar.origin.y);
}

// The key is labelled Send in didMoveToSuperview, so it sends the text just as the button does.
std::optional<bool> VORTalkToolBar::expandingTextViewShouldReturn(ExpandingTextView&)
{
    send();
    return true;
}

void VORTalkToolBar::expandingTextViewDidChange(ExpandingTextView&)
{
    updateSendState();
}

// Keeps the emoji page's send state in step with the field. The methods below call it after each
// setText, so they do not depend on the field reporting a change made by code.
void VORTalkToolBar::updateSendState()
{
    if (textView_->text().empty())
        emojiPageView_->cannotSend();
    else
        emojiPageView_->canSend();
}

void VORTalkToolBar::send()
{
    // Without a delegate the method leaves before clearing, so the typed text is kept.
    auto* d = delegate();
    if (!d)
        return;
    // Copied before the field is cleared. Empty text is passed on as well; whether to send it is
    // up to the delegate.
    const std::string text = textView_->text();
    d->talkToolBarSendText(*this, text);
    textView_->setText("");
    updateSendState();
}

void VORTalkToolBar::emojiPageViewIconClick(QMEmojiPageView&, const std::string& code)
{
    // Appends at the end of the text, wherever the cursor stands.
    textView_->setText(textView_->text() + code);
    updateSendState();
}

void VORTalkToolBar::emojiPageViewDeleteClick(QMEmojiPageView&, const DeleteBlock& actionBlock)
{
    // The emoji page decides how much one delete removes; the bar runs the whole text through its
    // block and stores the result.
    textView_->setText(actionBlock(textView_->text()));
    updateSendState();
}

void VORTalkToolBar::emojiPageViewSendClick(QMEmojiPageView&)
{
    send();
}

} // namespace tov
