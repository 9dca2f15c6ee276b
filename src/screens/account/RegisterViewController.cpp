// The plain registration form.
#include "screens/account/RegisterViewController.h"

#include "core/requests/user/UserCommonRegisterRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "model/user/UserCommonRegisterResponse.h"
#include "screens/account/AccountForms.h"

namespace tov {

TOV_DEFINE_OBJECT(RegisterViewController);

RegisterViewController::RegisterViewController()
{
    setTitle(std::string(kTitle));
}

void RegisterViewController::viewDidLoad()
{
    // Set ahead of the base call so that the flag is already in place when the base class loads
    // the view.
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    AccountForms::showNav(*this, kTitle);
    // The same top and row count size the container, the field box and the button's position, so a
    // new field needs a higher count here and its own row index below.
    constexpr double top = 20;
    constexpr int rows = 4;
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, top + rows * AccountForms::kRowHeight + 100}});
    imageBgView_ = AccountForms::makeFieldBox(top, rows);
    mainView_->addSubview(imageBgView_);
    using Return = ui::UIReturnKeyType;
    txtUserName_ = AccountForms::makeField(top, 0, "请输入用户名", Return::Next);
    txtPhone_ = AccountForms::makeField(top, 1, "请输入手机号码", Return::Next);
    txtPWD_ = AccountForms::makeField(top, 2, "请输入密码", Return::Next);
    txtConfirmPWD_ = AccountForms::makeField(top, 3, "请再次输入密码", Return::Done);
    txtPhone_->setKeyboardType(ui::UIKeyboardType::NumbersAndPunctuation);
    txtPWD_->setSecureTextEntry(true);
    txtConfirmPWD_->setSecureTextEntry(true);
    // The form is passed as a weak delegate, since it owns the fields and a strong link back would
    // keep it alive.
    AccountForms::addFields(*mainView_,
                            {{txtUserName_.get(), "txtUserName"},
                             {txtPhone_.get(), "txtPhone"},
                             {txtPWD_.get(), "txtPWD"},
                             {txtConfirmPWD_.get(), "txtConfirmPWD"}},
                            fd::weakAs<ui::UITextFieldDelegate>(this));
    btnSubmit_ = AccountForms::makeSubmitButton(top, rows, "注册", "btnSubmit");
    btnSubmit_->addTarget(std::static_pointer_cast<RegisterViewController>(shared_from_this()),
                          &RegisterViewController::actionSubmit, ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnSubmit_);
    // The last field's return key is the button's: held with it until the server answers.
    txtConfirmPWD_->setReturnKeyControl(btnSubmit_);
    setMainSubView(mainView_);
}

// Return walks the fields in screen order: user name, phone, password, confirmation. The last
// field moves no focus, as its return key is tied to the button.
bool RegisterViewController::textFieldShouldReturn(ui::UITextField& field)
{
    if (&field == txtUserName_.get())
        txtPhone_->becomeFirstResponder();
    else if (&field == txtPhone_.get())
        txtPWD_->becomeFirstResponder();
    else if (&field == txtPWD_.get())
        txtConfirmPWD_->becomeFirstResponder();
    return true;
}

// The list is built in field order, with the user name first and the shared number and password
// checks after it.
bool RegisterViewController::actionCheck()
{
    std::vector<AccountForms::Check> checks = {
        {AccountForms::isMissing(txtUserName_->text()), "请输入用户名", txtUserName_.get()}};
    const std::vector<AccountForms::Check> rest =
        AccountForms::numberAndPasswordChecks(*txtPhone_, *txtPWD_, *txtConfirmPWD_);
    checks.insert(checks.end(), rest.begin(), rest.end());
    return AccountForms::passes(checks);
}

void RegisterViewController::actionSubmit(ui::UIControl&)
{
    submit();
}

// Ends editing first, then stops if a check fails, so the button is disabled only when a request
// really goes out. While it is disabled, a second tap cannot send the same registration again.
void RegisterViewController::submit()
{
    view().endEditing(true);
    if (!actionCheck())
        return;
    btnSubmit_->setEnabled(false);
    UserCommonRegisterRequest::Instance()->UserCommonRegister(
        targetCallback(std::static_pointer_cast<RegisterViewController>(shared_from_this()),
                       &RegisterViewController::showApiResponse),
        txtPhone_->text(), txtPWD_->text(), txtUserName_->text());
}

// Re-enables the button before looking at the result, so a failed attempt can be corrected and
// sent again.
void RegisterViewController::showApiResponse(const QandelResult& result)
{
    btnSubmit_->setEnabled(true);
    // Success needs both an accepted result and a reply of the registration type; otherwise the
    // form stays open with its entries.
    if (!QandeliOSUtil::handleMessage(result, viewRef()) || !std::dynamic_pointer_cast<UserCommonRegisterResponse>(*result))
        return;
    QandeliOSUtil::showSuccessHUD("注册成功");
    returnParent();
}

} // namespace tov
