// The card registration form.
#include "screens/account/ERegisterViewController.h"

#include "core/requests/user/UserStudentCardRegisterRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/account/AccountForms.h"

namespace tov {

TOV_DEFINE_OBJECT(ERegisterViewController);

// Set at construction, so the title is there before the view is loaded.
ERegisterViewController::ERegisterViewController()
{
    setTitle(std::string(kTitle));
}

// Builds the form from the inside out: the fields first, then the toggles, delegate and button
// that refer to them, and last the finished view is handed to the base.
void ERegisterViewController::viewDidLoad()
{
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    AccountForms::showNav(*this, kTitle);
    // Needs an object already owned by a shared pointer, which is why the targets are wired here
    // and not in the constructor.
    const auto self = std::static_pointer_cast<ERegisterViewController>(shared_from_this());
    constexpr double top = 20;
    // Sizes the box, places the button and sets the height of the view, which leaves 100 points
    // below the rows. A new field needs this raised, its own row index, and an entry in addFields
    // and in the checks.
    constexpr int rows = 7;
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, top + rows * AccountForms::kRowHeight + 100}});
    imageBgView_ = AccountForms::makeFieldBox(top, rows);
    mainView_->addSubview(imageBgView_);
    using Return = ui::UIReturnKeyType;
    // On screen in the order of the checks.
    txtNickName_ = AccountForms::makeField(top, 0, "请输入您的姓名或昵称", Return::Next);
    txtCardNo_ = AccountForms::makeField(top, 1, "请输入考勤卡号", Return::Next);
    txtName_ = AccountForms::makeField(top, 2, "请输入学生/教师姓名", Return::Next);
    // Keeps the default return key, since textFieldShouldReturn does not lead on from this field.
    txtRelationName_ = AccountForms::makeField(top, 3, "请输入爸爸/妈妈等家长关系", Return::Default);
    txtPhone_ = AccountForms::makeField(top, 4, "请输入手机号码", Return::Next);
    txtPWD_ = AccountForms::makeField(top, 5, "请输入密码", Return::Next);
    txtConfirmPWD_ = AccountForms::makeField(top, 6, "请再次输入密码", Return::Done);
    // The keyboard only makes digits easy to reach; it does not keep other characters out.
    txtCardNo_->setKeyboardType(ui::UIKeyboardType::NumbersAndPunctuation);
    txtPhone_->setKeyboardType(ui::UIKeyboardType::NumbersAndPunctuation);
    AccountForms::addSecureToggle(*txtPWD_, "actionChangePWDViewState")
        ->addTarget(self, &ERegisterViewController::actionChangePWDViewState, ui::UIControlEvents::TouchUpInside);
    AccountForms::addSecureToggle(*txtConfirmPWD_, "actionChangeConfirmPWDViewState")
        ->addTarget(self, &ERegisterViewController::actionChangeConfirmPWDViewState,
                    ui::UIControlEvents::TouchUpInside);
    // Takes raw pointers from the members, so all seven fields must exist by now. The delegate
    // passed here brings their return keys to textFieldShouldReturn.
    AccountForms::addFields(*mainView_,
                            {{txtNickName_.get(), "txtNickName"},
                             {txtCardNo_.get(), "txtCardNo"},
                             {txtName_.get(), "txtName"},
                             {txtRelationName_.get(), "txtRelationName"},
                             {txtPhone_.get(), "txtPhone"},
                             {txtPWD_.get(), "txtPWD"},
                             {txtConfirmPWD_.get(), "txtConfirmPWD"}},
                            fd::weakAs<ui::UITextFieldDelegate>(this));
    // Gets the same top and row count as the box, so it follows when the number of rows changes.
    btnSubmit_ = AccountForms::makeSubmitButton(top, rows, "注册", "btnSubmit");
    btnSubmit_->addTarget(self, &ERegisterViewController::actionSubmit, ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnSubmit_);
    // The last field's return key is the button's: held with it until the server answers.
    txtConfirmPWD_->setReturnKeyControl(btnSubmit_);
    setMainSubView(mainView_);
}

// Moves the focus along the chain. Return in txtName_ goes to txtPhone_, passing over the
// relation; in txtRelationName_ or txtConfirmPWD_ no pair matches and the focus stays where it is.
bool ERegisterViewController::textFieldShouldReturn(ui::UITextField& field)
{
    // The relation's return key is not in the chain.
    const std::pair<ui::UITextField*, ui::UITextField*> chain[] = {{txtNickName_.get(), txtCardNo_.get()},
                                                                   {txtCardNo_.get(), txtName_.get()},
                                                                   {txtName_.get(), txtPhone_.get()},
                                                                   {txtPhone_.get(), txtPWD_.get()},
                                                                   {txtPWD_.get(), txtConfirmPWD_.get()}};
    for (const auto& [from, to] : chain) {
        if (&field == from) {
            to->becomeFirstResponder();
            return true;
        }
    }
    return true;
}

void ERegisterViewController::actionChangePWDViewState(ui::UIControl&)
{
    AccountForms::flipSecure(*txtPWD_);
}

void ERegisterViewController::actionChangeConfirmPWDViewState(ui::UIControl&)
{
    AccountForms::flipSecure(*txtConfirmPWD_);
}

// Collects the result of each check first and then lets passes() report. The order of the list
// decides which message the user sees: with both card number and phone empty, only the card number
// is asked for.
bool ERegisterViewController::actionCheck()
{
    using F = AccountForms;
    std::vector<F::Check> checks = {
        {F::isMissing(txtNickName_->text()), "请输入您的姓名或昵称", txtNickName_.get()},
        {F::isMissing(txtCardNo_->text()), "请输入考勤卡号", txtCardNo_.get()},
        {F::isMissing(txtName_->text()), "请输入学生/教师姓名", txtName_.get()},
        {F::isMissing(txtRelationName_->text()), "请输入爸爸/妈妈等家长关系", txtRelationName_.get()},
    };
    const std::vector<F::Check> rest = F::numberAndPasswordChecks(*txtPhone_, *txtPWD_, *txtConfirmPWD_);
    // Appended last, because phone and passwords stand below the other four fields on screen.
    checks.insert(checks.end(), rest.begin(), rest.end());
    return F::passes(checks);
}

// Control events pass a sender, which is not needed here.
void ERegisterViewController::actionSubmit(ui::UIControl&)
{
    submit();
}

// Nothing is sent unless actionCheck() passes; by then the user has already been shown the
// failure.
void ERegisterViewController::submit()
{
    if (!actionCheck())
        return;
    // Prevents a second registration while the first is under way. Only showApiResponse enables
    // the button again, so the form depends on that callback also being run for failures.
    btnSubmit_->setEnabled(false);
    // The arguments do not follow the screen order: nickname, relation, phone, password, student's
    // or teacher's name, card number. They all come from text(), so the compiler would not notice
    // two of them swapped.
    UserStudentCardRegisterRequest::Instance()->UserStudentCardRegister(
        targetCallback(std::static_pointer_cast<ERegisterViewController>(shared_from_this()),
                       &ERegisterViewController::showApiResponse),
        txtNickName_->text(), txtRelationName_->text(), txtPhone_->text(), txtPWD_->text(), txtName_->text(),
        txtCardNo_->text());
}

void ERegisterViewController::showApiResponse(const QandelResult& result)
{
    // Done before the result is looked at, so that a refused registration can be corrected and
    // sent again.
    btnSubmit_->setEnabled(true);
    // On failure the form stays open with the entries as they were.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    QandeliOSUtil::showTextHUD("注册成功");
    returnParent();
}

} // namespace tov
