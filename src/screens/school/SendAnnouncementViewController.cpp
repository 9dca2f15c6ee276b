/*
 * Composes an announcement and posts it with its recipients and answer options. The compose screen
 * builds its form with makeAnnouncementForm, and a tap on a kind button sets the answer kind and
 * may push an option screen. That screen finds the compose screen in the navigation stack, stores
 * the options in it and pops back to it. Submitting checks the input, packs recipients and options
 * into one JSON string and posts it; the reply either closes the screen or leaves it as typed. A
 * second, smaller screen reuses the form without recipients.
 */
#include "screens/school/SendAnnouncementViewController.h"

#include "core/Tool.h"
#include "core/api/QandeliOSUtil.h"
#include "core/hud/NSViewUtil.h"
#include "core/requests/post/PostPublishRequest.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Font.h"
#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "screens/account/ContactScreens.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UINavigationController.h"

namespace tov {

TOV_DEFINE_OBJECT(SendAnnouncementViewController);
TOV_DEFINE_OBJECT(SendAnnouncementChooseViewController);
TOV_DEFINE_OBJECT(SendAnnouncementVoteViewController);
TOV_DEFINE_OBJECT(GroupAnnouncementViewController);

namespace {

// The kind buttons end at 225 + 36 = 261, which leaves 9 points below them. Moving anything in
// makeAnnouncementForm means checking this height too.
constexpr double kAnnouncementFormHeight = 270;

// The one test for missing input, shared by the compose and option screens so that they judge a
// field alike.
bool announcementMissing(const std::string& text)
{
    return NSStringTrim::isNull(fd::Value(text));
}

fd::Ref<ui::UITextField> announcementField(const ui::Rect& frame, std::string placeholder)
{
    auto field = fd::make<ui::UITextField>(frame);
    field->setPlaceholder(std::move(placeholder));
    field->setBackgroundColor(ui::Color::white());
    field->layer().setCornerRadius(5);
    return field;
}

// An answer option: white, its text set in from the left edge.
fd::Ref<ui::UITextField> announcementOptionField(const ui::Rect& frame, std::string placeholder)
{
    auto field = announcementField(frame, std::move(placeholder));
    NSViewUtil::setTextFieldPadding(*field);
    return field;
}

// The compose screen in the stack: the option screens write back into it.
fd::Ref<SendAnnouncementViewController> announcementCompose(ui::UIViewController& from)
{
    // The cast gives null if the look-up finds nothing or a screen of another type, so callers
    // must check the result.
    return std::dynamic_pointer_cast<SendAnnouncementViewController>(
        contactsFindInStack(from, "SendAnnouncementViewController"));
}

// Replaces the whole option list of the compose screen, so a second visit does not add to the
// first. Without a compose screen in the stack nothing is stored and the option screen stays open.
void announcementReturnWithOptions(ui::UIViewController& from, std::vector<fd::Value> options)
{
    auto compose = announcementCompose(from);
    if (!compose)
        return;
    compose->setArrOptionItem(std::move(options));
    if (auto* navigation = from.navigationController())
        navigation->popToViewController(*compose, true);
}

void announcementDoneButton(BaseViewController& screen, std::string title, ImageBarButtonItem::CustomAction action)
{
    contactsNavigation(screen, std::move(title));
    screen.setNavRightTitleWithAction("完成", screen.weak_from_this(), std::move(action));
}

} // namespace

// Adds the fields to the given view and also returns them, so the caller can keep the ones it
// needs. The buttons store a copy of kindAction; a caller that owns the buttons should capture
// itself weakly in it, or the two keep each other alive.
AnnouncementForm makeAnnouncementForm(ui::UIView& form, const fd::Weak<fd::Object>& owner,
                                      std::function<void(int tag)> kindAction)
{
    AnnouncementForm made;
    auto titleBg = fd::make<CornerRadiusImageView>(ui::Rect{{10, 5}, {300, 40}});
    titleBg->setBackgroundColor(ui::Color::white());
    form.addSubview(titleBg);
    made.title = announcementField({{15, 10}, {290, 30}}, "请输入公告标题");
    // Clears the white set by announcementField, so the box behind, 5 points larger on each side,
    // gives the visible shape.
    made.title->setBackgroundColor(ui::Color::clear());
    form.addSubview(made.title);
    auto contentBg = fd::make<CornerRadiusImageView>(ui::Rect{{10, 55}, {300, 160}});
    contentBg->setBackgroundColor(ui::Color::white());
    form.addSubview(contentBg);
    made.content = fd::make<PlaceholderTextView>(ui::Rect{{15, 60}, {290, 150}});
    made.content->setPlaceholder("请输入您的公告内容");
    made.content->setFont(gfx::Font::systemFont(15));
    form.addSubview(made.content);
    const char* titles[] = {"文本", "表决", "投票"};
    // The tag is the button's place in `kinds` plus one. The buttons start at x 10, 113 and 216,
    // and the last ends at 310, level with the boxes above.
    for (int tag = 1; tag <= 3; ++tag) {
        auto button = fd::make<CornerRadiusButton>(ui::Rect{{10.0 + (tag - 1) * 103, 225}, {94, 36}});
        button->setTitle(std::string(titles[tag - 1]), ui::UIControlState::Normal);
        button->setBackgroundColor(Tool::StringToRGBColor("#2f972c"));
        // The chosen kind is the disabled button, so this picture is what marks the choice.
        button->setBackgroundImage(Tool::imageWithColor(ui::Color::rgb(229 / 255.0, 113 / 255.0, 30 / 255.0)),
                                   ui::UIControlState::Disabled);
        button->setTag(tag);
        button->addTarget(
            owner,
            [kindAction](ui::UIControl& sender, const ui::UIEvent*) {
                if (kindAction)
                    kindAction(sender.tag());
            },
            ui::UIControlEvents::TouchUpInside);
        form.addSubview(button);
        made.kinds.push_back(button);
    }
    return made;
}

// ---- compose -------------------------------------------------------------------------------------

void SendAnnouncementViewController::viewDidLoad()
{
    // A tap beside the fields ends editing.
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, "发公告");
    setNavRightTitleWithAction("发送", weak_from_this(),
                               ImageBarButtonItem::action(&SendAnnouncementViewController::actionSubmit));
    // This height is provisional: BindSendTarget sets it again from the panel and the form.
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 400}});
    sendTargetView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 80}});
    auto caption = fd::make<ui::UILabel>(ui::Rect{{15, 5}, {200, 20}});
    caption->setText("发送给:");
    caption->setFont(gfx::Font::systemFont(14));
    mainView_->addSubview(caption);
    mainView_->addSubview(sendTargetView_);
    inputView_ = fd::make<ui::UIView>(ui::Rect{{0, 80}, {320, kAnnouncementFormHeight}});
    mainView_->addSubview(inputView_);
    // The closure ends up in buttons this screen holds, so a strong reference would keep the
    // screen alive for good.
    fd::Weak<SendAnnouncementViewController> weak = fd::weakAs<SendAnnouncementViewController>(this);
    AnnouncementForm form = makeAnnouncementForm(*inputView_, weak_from_this(), [weak](int tag) {
        if (auto self = weak.lock())
            self->actionChangeFKType(tag);
    });
    txtTitle_ = form.title;
    txtContent_ = form.content;
    txtContent_->setDelegate(fd::weakAs<ui::UITextViewDelegate>(this));
    // The order follows the tags 1, 2 and 3 that actionChangeFKType switches on.
    btnFK_ = form.kinds[0];
    btnBJ_ = form.kinds[1];
    btnTP_ = form.kinds[2];
    feedBackType_ = kHeldText;
    setMainSubView(mainView_);
    // Comes last because it moves the form and resizes the main view, which must both exist by
    // then.
    BindSendTarget();
}

void SendAnnouncementViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    // The chooser changes the lists in place, a return with "返回" included.
    BindSendTarget();
}

void SendAnnouncementViewController::BindSendTarget()
{
    // Before viewDidLoad there is no panel to fill. This one check also stands for inputView_ and
    // mainView_, which are made in the same method.
    if (!sendTargetView_)
        return;
    const std::optional<double> height =
        buildPanel(*sendTargetView_, {Tool::StringToRGBColor("#de9023"), 15, 90});
    // Without a height from buildPanel the frames stay as they were.
    if (!height)
        return;
    ui::Rect panel = sendTargetView_->frame();
    panel.size.height = *height;
    sendTargetView_->setFrame(panel);
    ui::Rect form = inputView_->frame();
    // The form follows the panel's lower edge. With a panel 110 high the form starts at 110, and
    // the main view and the scroll content become 110 + 270 = 380 high.
    form.origin.y = panel.origin.y + panel.size.height;
    inputView_->setFrame(form);
    ui::Rect main = mainView_->frame();
    main.size.height = form.origin.y + form.size.height;
    mainView_->setFrame(main);
    if (mainScrollView())
        mainScrollView()->setContentSize(main.size);
}

void SendAnnouncementViewController::actionChangeFKType(int tag)
{
    // All three are enabled first, so that at most the tapped one ends up disabled. An unknown tag
    // leaves them all enabled and the held kind unchanged.
    for (const auto& button : {btnFK_, btnBJ_, btnTP_})
        button->setEnabled(true);
    switch (tag) {
    case 1:
        btnFK_->setEnabled(false);
        feedBackType_ = kHeldText;
        return;
    case 2:
        btnBJ_->setEnabled(false);
        // The kind is set before the option screen opens, so it holds even if the user comes back
        // without pressing "完成".
        feedBackType_ = kHeldAgreement;
        pushScreenNamed(navigationController(), "SendAnnouncementChooseViewController");
        return;
    case 3:
        btnTP_->setEnabled(false);
        feedBackType_ = kHeldVote;
        pushScreenNamed(navigationController(), "SendAnnouncementVoteViewController");
        return;
    default:
        return;
    }
}

// The checks run in the order of the form and stop at the first failure, so one tap shows one
// message. Nothing is sent until all of them pass.
void SendAnnouncementViewController::actionSubmit()
{
    const std::string title = txtTitle_->text();
    const std::string content = txtContent_->text();
    if (announcementMissing(title)) {
        QandeliOSUtil::showTextHUD("请输入公告标题", viewRef());
        txtTitle_->becomeFirstResponder();
        return;
    }
    if (announcementMissing(content)) {
        QandeliOSUtil::showTextHUD("请输入公告内容", viewRef());
        txtContent_->becomeFirstResponder();
        return;
    }
    // A vote needs at least one option, and the list stays empty until an option screen has handed
    // one over.
    if (feedBackType_ == kHeldVote && arrOptionItem_.empty()) {
        QandeliOSUtil::showTextHUD("请输入投票选项", viewRef());
        return;
    }
    // Sending to nobody is refused rather than confirmed.
    if (noRecipients()) {
        QandeliOSUtil::showTextHUD("请选择发送范围", viewRef());
        return;
    }
    // Free text carries no options, whatever was set before.
    const std::vector<fd::Value> options = feedBackType_ == kHeldText ? std::vector<fd::Value>{} : arrOptionItem_;
    const fd::Value specialKey = specialOrginDic()["SpecialOrginKey"];
    // Recipients, options and the special key travel together in this one string; title and text
    // are sent separately.
    const std::string strJson = sendTargetSetJson(*arrSUser(), *arrSOrgin(), options, specialKey);
    fd::Weak<SendAnnouncementViewController> weak = fd::weakAs<SendAnnouncementViewController>(this);
    // The kind is sent as the held number plus one: agreement 1 goes as 2, vote 2 as 3 and text 3
    // as 4. A reply that arrives after the screen is gone is dropped.
    PostPublishRequest::Instance()->PostPublish(
        [weak](const QandelResult& result) {
            if (auto self = weak.lock())
                self->showApiResponse(result);
        },
        contactsCurrentUserID(), 1, feedBackType_ + 1, title, content, strJson);
}

void SendAnnouncementViewController::showApiResponse(const QandelResult& result)
{
    // A refusal leaves everything as typed, for another try.
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        // No message from refusalMessage means nothing more is shown here.
        if (const std::optional<std::string> message = refusalMessage(result, "发送失败"))
            QandeliOSUtil::showTextHUD(*message, viewRef());
        return;
    }
    // The screen is left first, so the notice after it is shown without this screen's view.
    returnParent();
    QandeliOSUtil::showTextHUD("已提交");
}

void SendAnnouncementViewController::textViewDidBeginEditing(ui::UITextView& textView)
{
    // Into sight, not to a fixed offset: the recipients' panel above the
    // text grows with the recipients, and a fixed offset hid its first line.
    if (mainScrollView())
        showFirstResponder(textView);
}

// ---- agree / disagree ----------------------------------------------------------------------------

void SendAnnouncementChooseViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    announcementDoneButton(*this, "表决设置", ImageBarButtonItem::action(&SendAnnouncementChooseViewController::actionDone));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 120}});
    // "同意" and "反对" are placeholders, not text: a field left untouched counts as missing in
    // actionDone.
    txtOption1_ = announcementOptionField({{15, 15}, {290, 40}}, "同意");
    txtOption2_ = announcementOptionField({{15, 65}, {290, 40}}, "反对");
    mainView_->addSubview(txtOption1_);
    mainView_->addSubview(txtOption2_);
    setMainSubView(mainView_);
}

// Both texts are required, and the first one missing stops with its message, leaving the compose
// screen's options as they were.
void SendAnnouncementChooseViewController::actionDone()
{
    const std::string agree = txtOption1_->text();
    if (announcementMissing(agree)) {
        QandeliOSUtil::showMessageBox("请输入同意文本");
        return;
    }
    const std::string disagree = txtOption2_->text();
    if (announcementMissing(disagree)) {
        QandeliOSUtil::showMessageBox("请输入反对文本");
        return;
    }
    // Agree and disagree are told apart by their sort numbers.
    announcementReturnWithOptions(*this, {optionEntry(agree, 1), optionEntry(disagree, 2)});
}

// ---- vote ----------------------------------------------------------------------------------------

void SendAnnouncementVoteViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    announcementDoneButton(*this, "投票设置", ImageBarButtonItem::action(&SendAnnouncementVoteViewController::actionDone));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 320}});
    for (int i = 0; i < 6; ++i) {
        // The fields start at y 15, 65 and so on to 265, so the sixth ends at 305 within the 320
        // high view.
        auto field = announcementOptionField({{15, 15.0 + i * 50}, {290, 40}}, "选项" + std::to_string(i + 1));
        mainView_->addSubview(field);
        txtOptions_.push_back(field);
    }
    setMainSubView(mainView_);
}

void SendAnnouncementVoteViewController::actionDone()
{
    // The first field is required and the other five may stay empty. The list handed over
    // therefore has at least one option, which is what actionSubmit asks of a vote.
    if (announcementMissing(txtOptions_[0]->text())) {
        QandeliOSUtil::showMessageBox("请输入投票选项");
        return;
    }
    std::vector<fd::Value> options;
    for (std::size_t i = 0; i < txtOptions_.size(); ++i) {
        const std::string text = txtOptions_[i]->text();
        // The sort number is the field's place, not a running count: with fields 1 and 3 filled,
        // the options get 1 and 3, and the gap stays.
        if (!announcementMissing(text))
            options.push_back(optionEntry(text, static_cast<int>(i + 1)));
    }
    announcementReturnWithOptions(*this, std::move(options));
}

// ---- the form without recipients -------------------------------------------------------------------

void GroupAnnouncementViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, "发公告");
    setNavRightTitleWithAction("发送", weak_from_this(),
                               ImageBarButtonItem::action(&GroupAnnouncementViewController::actionSubmit));
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, kAnnouncementFormHeight}});
    fd::Weak<GroupAnnouncementViewController> weak = fd::weakAs<GroupAnnouncementViewController>(this);
    // Just the buttons are kept, for actionChangeFKType. The title and text fields live on as
    // subviews of mainView_.
    kinds_ = makeAnnouncementForm(*mainView_, weak_from_this(), [weak](int tag) {
                 if (auto self = weak.lock())
                     self->actionChangeFKType(tag);
             }).kinds;
    setMainSubView(mainView_);
}

void GroupAnnouncementViewController::actionChangeFKType(int tag)
{
    // Disables the tapped button and enables the others in one pass, by comparing tags. Unlike on
    // the compose screen, no kind is stored and no option screen opens.
    for (const auto& button : kinds_)
        button->setEnabled(button->tag() != tag);
}

} // namespace tov
