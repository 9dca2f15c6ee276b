// Registration with a card: the eight checks as one table (only the first
// failure reported, the focus on its field, nothing sent), the server's
// refusal, a registration that returns to the welcome screen without
// signing in; the plain registration and the card binding that no screen
// opens, reached by their class names.
#include "AccountScreenTest.h"

#include "core/session/UserSessionManager.h"
#include "screens/account/BindCardViewController.h"
#include "screens/account/ERegisterViewController.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/RegisterViewController.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UIKeyboard.h"

namespace tov::testing {
namespace {

// The fields in their order on the form, as accessibility labels.
const char* const kRegistrationCardFields[] = {"txtNickName", "txtCardNo",   "txtName",      "txtRelationName",
                                   "txtPhone",    "txtPWD",      "txtConfirmPWD"};

class Registration : public AccountScreenTest {
protected:
    ERegisterViewController* openCardForm()
    {
        launch();
        return openFromWelcome<ERegisterViewController>(HomeViewController::kRegisterRow);
    }
    // Types each field's text (in the order of kRegistrationCardFields) into an emptied form.
    void fillCardForm(ERegisterViewController& form, const std::vector<std::string>& texts)
    {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            field(kRegistrationCardFields[i])->setText("");
            fill(kRegistrationCardFields[i], texts[i]);
        }
        (void)form;
    }
    // Pushes a screen that no path opens onto the welcome screen's stack.
    template <class Screen> Screen* pushByName(const char* name)
    {
        auto screen = ViewControllerBase::viewControllerForName(name, name);
        EXPECT_TRUE(screen) << name << " is made by its class name";
        if (!screen)
            return nullptr;
        presentedTop()->navigationController()->pushViewController(screen, false);
        return shown<Screen>();
    }
};

TEST_F(Registration, OnlyTheFirstFailingCheckIsReportedWithTheFocusOnItsField)
{
    const std::vector<std::string> good = {"小明爸爸", "2015000103", "吴天天", "爸爸", "13911112222", "pass1", "pass1"};
    struct Case {
        std::vector<std::string> texts;
        std::string message;
        std::string focus;
    };
    auto with = [&](std::size_t i, std::string text) {
        auto texts = good;
        texts[i] = std::move(text);
        return texts;
    };
    const Case cases[] = {
        {{"", "", "", "", "", "", ""}, "请输入您的姓名或昵称", "txtNickName"},
        {with(0, "null"), "请输入您的姓名或昵称", "txtNickName"},
        {with(1, ""), "请输入考勤卡号", "txtCardNo"},
        {with(2, "(null)"), "请输入学生/教师姓名", "txtName"},
        {with(3, ""), "请输入爸爸/妈妈等家长关系", "txtRelationName"},
        {with(4, "1391111222"), "请输入正确的手机号码", "txtPhone"},
        {with(4, "12911112222"), "请输入正确的手机号码", "txtPhone"},
        {with(4, "1|911112222"), "请输入正确的手机号码", "txtPhone"},
        {with(5, ""), "请输入密码", "txtPWD"},
        {with(6, ""), "请再次输入密码", "txtConfirmPWD"},
        {with(6, "pass1 "), "两次输入的密码不一致，请重新输入", "txtConfirmPWD"},
        {with(6, "pass2"), "两次输入的密码不一致，请重新输入", "txtConfirmPWD"},
    };
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " (" + c.focus + ")");
        fillCardForm(*form, c.texts);
        press("btnSubmit");
        EXPECT_EQ(statusToast(), c.message);
        EXPECT_TRUE(focused(c.focus));
        EXPECT_TRUE(form->btnSubmit()->isEnabled());
        letItPass();
    }
    // Spaces count as text: a nickname of one space passes its check.
    fillCardForm(*form, with(0, " "));
    field("txtPWD")->setText("");
    press("btnSubmit");
    EXPECT_EQ(statusToast(), "请输入密码");
    settle();
    EXPECT_TRUE(calls("User.StudentCardRegister").empty());
}

TEST_F(Registration, TheReturnKeyWalksTheChainAndTheLastFieldSubmits)
{
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    fill("txtNickName", "小明爸爸");
    for (const char* next : {"txtCardNo", "txtName", "txtPhone", "txtPWD", "txtConfirmPWD"}) {
        ASSERT_TRUE(driver.pressReturn());
        EXPECT_TRUE(focused(next)) << next;
    }
    // The relation is not in the chain: its return key leaves the focus there.
    fill("txtRelationName", "爸爸");
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_TRUE(focused("txtRelationName"));
    fill("txtConfirmPWD", "");
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(statusToast(), "请输入考勤卡号") << "the last field's return key submits";
    // The two switches show and hide the passwords.
    letItPass();
    endEditing();
    ASSERT_TRUE(driver.tap(Finder::label("actionChangePWDViewState")));
    EXPECT_FALSE(form->txtPWD()->isSecureTextEntry());
    EXPECT_TRUE(form->txtConfirmPWD()->isSecureTextEntry());
    ASSERT_TRUE(driver.tap(Finder::label("actionChangeConfirmPWDViewState")));
    EXPECT_FALSE(form->txtConfirmPWD()->isSecureTextEntry());
}

// The field being edited stays above the keyboard, whether the return key
// or a tap brought the focus there, and the form comes back whole once the
// keyboard goes.
TEST_F(Registration, TheFocusedFieldStaysAboveTheKeyboard)
{
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    const auto aboveKeyboard = [this](const char* label) {
        ui::UIView* view = driver.find(Finder::label(label));
        return view && ui::UIKeyboard::isVisible() &&
               view->convertRectToView(view->bounds(), nullptr).maxY() <= ui::UIKeyboard::shownFrame().minY();
    };
    fill("txtNickName", "小明爸爸");
    for (const char* next : {"txtCardNo", "txtName", "txtPhone", "txtPWD", "txtConfirmPWD"}) {
        ASSERT_TRUE(driver.pressReturn());
        driver.advance(0.5);
        EXPECT_TRUE(focused(next)) << next;
        EXPECT_TRUE(aboveKeyboard(next)) << next;
    }
    // A person can tap the field the focus went to, and type into it.
    ASSERT_TRUE(driver.tap(Finder::label("txtConfirmPWD")));
    ASSERT_TRUE(driver.type("pass1"));
    EXPECT_EQ(form->txtConfirmPWD()->text(), "pass1");

    // The last field tapped while the keyboard is down is scrolled to as it comes up.
    endEditing();
    EXPECT_EQ(form->mainScrollView()->contentOffset().y, 0) << "the whole form again";
    ASSERT_TRUE(driver.tap(Finder::label("txtConfirmPWD")));
    driver.advance(0.5);
    EXPECT_TRUE(focused("txtConfirmPWD"));
    EXPECT_TRUE(aboveKeyboard("txtConfirmPWD"));
}

TEST_F(Registration, ARegistrationReturnsToTheWelcomeScreenWithoutSigningIn)
{
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    fillCardForm(*form, {"小明爸爸", "2015000103", "吴天天", "爸爸", "13911112222", "pass1", "pass1"});
    press("btnSubmit");
    EXPECT_FALSE(form->btnSubmit()->isEnabled()) << "a second tap sends nothing";
    ASSERT_TRUE(shown<HomeViewController>());
    EXPECT_TRUE(showedText("注册成功"));
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    const auto sent = calls("User.StudentCardRegister");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("nikeName"), "小明爸爸");
    EXPECT_EQ(sent[0].param("relationName"), "爸爸");
    EXPECT_EQ(sent[0].param("phoneNumber"), "13911112222");
    EXPECT_EQ(sent[0].param("password"), "pass1");
    EXPECT_EQ(sent[0].param("studentName"), "吴天天");
    EXPECT_EQ(sent[0].param("cardNumber"), "2015000103");

    // The new account signs in at the login form.
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    fill("txtPhone", "13911112222");
    fill("txtPWD", "pass1");
    press("btnLogin");
    EXPECT_TRUE(waitFor([] { return UserSessionManager::GetInstance()->isLoggedIn(); }));
}

TEST_F(Registration, TheServersRefusalIsShownAndTheButtonWorksAgain)
{
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    // The card is bound to a parent already.
    fillCardForm(*form, {"小明妈妈", "2015000101", "刘小明", "妈妈", "13911113333", "pass1", "pass1"});
    press("btnSubmit");
    ASSERT_TRUE(waitFor([&] { return showedText("该考勤卡已被绑定"); }));
    EXPECT_TRUE(form->btnSubmit()->isEnabled());
    EXPECT_EQ(presentedTop(), form) << "the form stays";
}

// The last field's return key is the button's: pressed again while the
// server has not answered, it sends nothing more, nor does a tap.
TEST_F(Registration, TheLastFieldsReturnKeyIsHeldWithTheButton)
{
    ERegisterViewController* form = openCardForm();
    ASSERT_TRUE(form);
    // The card is bound to a parent already: the server refuses, the school stays as it was.
    fillCardForm(*form, {"小明妈妈", "2015000101", "刘小明", "妈妈", "13911113333", "pass1", "pass1"});
    ASSERT_TRUE(focused("txtConfirmPWD"));
    ASSERT_TRUE(server()
                    .queue("User.StudentCardRegister", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""})
                    .ok());
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return calls("User.StudentCardRegister").size() == 1; }));
    EXPECT_FALSE(form->btnSubmit()->isEnabled());
    if (focused("txtConfirmPWD")) {
        ASSERT_TRUE(driver.pressReturn());
    }
    press("btnSubmit");
    driver.advance(0.5);
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([&] { return showedText("该考勤卡已被绑定"); }));
    settle();
    EXPECT_EQ(calls("User.StudentCardRegister").size(), 1u);
    EXPECT_TRUE(form->btnSubmit()->isEnabled()) << "answered: the form works again";
}

TEST_F(Registration, ThePlainRegistrationChecksThenRegisters)
{
    launch();
    auto* form = pushByName<RegisterViewController>("RegisterViewController");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "普通注册");
    struct Case {
        std::vector<std::string> texts;
        std::string message;
        std::string focus;
    };
    const char* const fields[] = {"txtUserName", "txtPhone", "txtPWD", "txtConfirmPWD"};
    const Case cases[] = {
        {{"", "", "", ""}, "请输入用户名", "txtUserName"},
        {{"王老师", "1380000", "a", "a"}, "请输入正确的手机号码", "txtPhone"},
        {{"王老师", "13922223333", "", ""}, "请输入密码", "txtPWD"},
        {{"王老师", "13922223333", "a", ""}, "请再次输入密码", "txtConfirmPWD"},
        {{"王老师", "13922223333", "a", "b"}, "两次输入的密码不一致，请重新输入", "txtConfirmPWD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (std::size_t i = 0; i < 4; ++i) {
            field(fields[i])->setText("");
            fill(fields[i], c.texts[i]);
        }
        press("btnSubmit");
        EXPECT_EQ(statusToast(), c.message);
        EXPECT_TRUE(focused(c.focus));
        letItPass();
    }
    EXPECT_TRUE(calls("User.CommonRegister").empty());
    field("txtConfirmPWD")->setText("");
    fill("txtConfirmPWD", "a");
    press("btnSubmit");
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<HomeViewController*>(presentedTop()) != nullptr; }));
    const auto sent = calls("User.CommonRegister");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("nikeName"), "王老师");
    EXPECT_EQ(sent[0].param("phoneNumber"), "13922223333");
    EXPECT_EQ(sent[0].param("password"), "a");
}

TEST_F(Registration, CardBindingSendsTheFieldsAsTheyAre)
{
    launch();
    auto* form = pushByName<BindCardViewController>("BindCardViewController");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "绑定注册卡信息");
    // Nothing is checked: empty fields are sent, and the server's refusal shows.
    press("btnSubmit");
    ASSERT_TRUE(waitFor([&] { return calls("User.RegisterUserBindStudentCard").size() == 1; }));
    auto sent = calls("User.RegisterUserBindStudentCard");
    EXPECT_EQ(sent[0].param("cardNumber"), "");
    EXPECT_EQ(sent[0].param("studentName"), "");
    EXPECT_EQ(sent[0].param("relationName"), "");
    settle();
    EXPECT_EQ(presentedTop(), form) << "refused, the form stays";
}

TEST_F(Registration, ASignedInUserBindsAFreeCard)
{
    signInDirect(kParent);
    launch();
    auto* navigation = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
    ASSERT_TRUE(navigation);
    auto form = ViewControllerBase::viewControllerForName("BindCardViewController", "BindCardViewController");
    ASSERT_TRUE(form);
    navigation->pushViewController(form, false);
    settle();
    fill("txtCardNo", "2015000302");
    fill("txtName", "周可可");
    fill("txtRelation", "爸爸");
    press("btnSubmit");
    ASSERT_TRUE(waitFor([&] { return navigation->topViewController() != form.get(); })) << "it returns";
    EXPECT_TRUE(showedText("绑定成功"));
    const auto sent = calls("User.RegisterUserBindStudentCard");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("userId"), "2001");
    EXPECT_EQ(sent[0].param("cardNumber"), "2015000302");
    EXPECT_EQ(sent[0].param("studentName"), "周可可");
    EXPECT_EQ(sent[0].param("relationName"), "爸爸");
}

} // namespace
} // namespace tov::testing
