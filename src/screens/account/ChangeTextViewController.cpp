// The profile's edit screen.
#include "screens/account/ChangeTextViewController.h"

#include "core/image/Color.h"
#include "core/api/QandeliOSUtil.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/ScreenNav.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/NamedImages.h"
#include "uikit/UITextField.h"

namespace tov {

TOV_DEFINE_OBJECT(ChangeTextViewController);

namespace {

// Both fields come from here, so they share the 15-point font and a clear button that shows while
// typing.
fd::Ref<ui::UITextField> changeTextField(ui::Rect frame)
{
    auto field = fd::make<ui::UITextField>(frame);
    field->setFont(gfx::Font::systemFont(15));
    field->setClearButtonMode(ui::UITextFieldViewMode::WhileEditing);
    return field;
}

} // namespace

// Lays out two rows of 44 points with a 10-point gap: the first box ends at 15 + 44 = 59, the
// second starts at 69. Each field sits 10 points inside its box on either side. The password row
// keeps its place while hidden, so showing it moves nothing.
void ChangeTextViewController::buildForm()
{
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 140}});
    auto contentBg = fd::make<CornerRadiusView>(ui::Rect{{10, 15}, {300, 44}});
    contentBg->setBackgroundColor(Color::white());
    mainView_->addSubview(contentBg);
    txtContent_ = changeTextField({{20, 15}, {280, 44}});
    mainView_->addSubview(txtContent_);
    txtPWDBgView_ = fd::make<CornerRadiusView>(ui::Rect{{10, 69}, {300, 44}});
    txtPWDBgView_->setBackgroundColor(Color::white());
    mainView_->addSubview(txtPWDBgView_);
    txtPWD_ = changeTextField({{20, 69}, {280, 44}});
    txtPWD_->setSecureTextEntry(true);
    txtPWD_->setPlaceholder("请输入登录密码");
    mainView_->addSubview(txtPWD_);
    // Shown by the callers that need the password.
    txtPWD_->setHidden(true);
    // The box is a sibling of the field, not its parent, so a caller that wants the password has
    // to show both.
    txtPWDBgView_->setHidden(true);
}

void ChangeTextViewController::viewDidLoad()
{
    setHasTextField(true);
    // The caller's set-up block, run by the base, finds the fields made.
    buildForm();
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, title());
    setNavRightTitleWithAction("完成", weak_from_this(), ImageBarButtonItem::action(&ChangeTextViewController::actionDone));
    setMainSubView(mainView_);
}

void ChangeTextViewController::actionDone()
{
    // The placeholder doubles as the error message. None is set here for this field, so the
    // caller's set-up has to supply it.
    if (NSStringTrim::isNull(fd::Value(txtContent_->text()))) {
        QandeliOSUtil::showTextHUD(txtContent_->placeholder());
        txtContent_->becomeFirstResponder();
        return;
    }
    // Visibility is the only switch: a shown password field must be filled, a hidden one is
    // skipped.
    if (!txtPWD_->isHidden() && NSStringTrim::isNull(fd::Value(txtPWD_->text()))) {
        QandeliOSUtil::showTextHUD(txtPWD_->placeholder());
        txtPWD_->becomeFirstResponder();
        return;
    }
    // The block gets no arguments and reads the fields through the accessors. It is kept as a
    // member, so a block that captures a strong reference to this screen would keep the screen
    // alive.
    if (doneBlock_)
        doneBlock_();
}

} // namespace tov
