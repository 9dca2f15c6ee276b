// The card binding form.
#include "screens/account/BindCardViewController.h"

#include "core/requests/user/UserRegisterUserBindStudentCardRequest.h"
#include "core/session/UserSessionManager.h"
#include "foundation/RuntimeDefinition.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/AccountForms.h"

namespace tov {

TOV_DEFINE_OBJECT(BindCardViewController);

BindCardViewController::BindCardViewController()
{
    setTitle(std::string(kTitle));
}

void BindCardViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    AccountForms::showNav(*this, kTitle);
    constexpr double top = 20;
    constexpr int rows = 3;
    // The height is the top margin, the three field rows and 100 points below them for the button.
    // Adding a row means raising the count, which also sizes the box and places the button.
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, top + rows * AccountForms::kRowHeight + 100}});
    // Its own picture, stretched with caps of 2.
    bgImage_ = AccountForms::makeFieldBox(top, rows);
    bgImage_->setImage(AccountForms::listBackground(2));
    // The box goes in before the fields, so it lies behind them.
    mainView_->addSubview(bgImage_);
    using Return = ui::UIReturnKeyType;
    // The second argument is the row, counted from 0, and the shared top lines the fields up with
    // the box.
    txtCardNo_ = AccountForms::makeField(top, 0, "请输入考勤卡号", Return::Default);
    txtName_ = AccountForms::makeField(top, 1, "请输入学生/教师姓名", Return::Default);
    txtRelation_ = AccountForms::makeField(top, 2, "请输入爸爸/妈妈等家长关系", Return::Default);
    txtCardNo_->setKeyboardType(ui::UIKeyboardType::NumbersAndPunctuation);
    AccountForms::addFields(*mainView_,
                            {{txtCardNo_.get(), "txtCardNo"}, {txtName_.get(), "txtName"}, {txtRelation_.get(), "txtRelation"}});
    auto submit = AccountForms::makeSubmitButton(top, rows, "绑定", "btnSubmit");
    submit->addTarget(std::static_pointer_cast<BindCardViewController>(shared_from_this()),
                      &BindCardViewController::actionSubmit, ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(submit);
    setMainSubView(mainView_);
}

void BindCardViewController::actionSubmit(ui::UIControl&)
{
    // With nobody signed in, a nil user ID is sent and the answer decides what happens.
    const auto& user = UserSessionManager::GetInstance()->currentUser();
    // The argument order is name, card number, relation, which differs from the order on screen.
    // All three are text, so the compiler would not notice a swap.
    UserRegisterUserBindStudentCardRequest::Instance()->UserRegisterUserBindStudentCard(
        targetCallback(std::static_pointer_cast<BindCardViewController>(shared_from_this()),
                       &BindCardViewController::showApiResponse),
        user ? user->UserID : fd::Value(), txtName_->text(), txtCardNo_->text(), txtRelation_->text());
}

void BindCardViewController::showApiResponse(const QandelResult& result)
{
    // On a refusal the method stops here, so the form stays open with its text and can be sent
    // again.
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    QandeliOSUtil::showTextHUD("绑定成功");
    returnParent();
}

} // namespace tov
