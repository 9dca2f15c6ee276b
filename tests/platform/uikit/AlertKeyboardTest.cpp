// Alerts and action sheets (button indexes, delegate calls, the driver's
// presses) and the keyboard's notifications.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIButton.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextField.h"
#include "uikit/testing/ScenarioRunner.h"

#include <functional>
#include <sstream>

namespace tov::ui {
namespace {

class AlertLog : public UIAlertViewDelegate, public UIActionSheetDelegate {
public:
    void clickedButtonAtIndex(UIAlertView& a, int i) override { log.push_back("alert " + a.title() + " " + std::to_string(i)); }
    void didDismissWithButtonIndex(UIAlertView&, int i) override { log.push_back("dismissed " + std::to_string(i)); }
    void clickedButtonAtIndex(UIActionSheet& s, int i) override
    {
        log.push_back("sheet " + std::to_string(s.tag()) + " " + std::to_string(i));
    }
    std::vector<std::string> log;
};

class Alerts : public UIKitTest {
protected:
    Alerts() { window = showWindow(); }
    Ref<UIWindow> window;
    std::shared_ptr<AlertLog> delegate = std::make_shared<AlertLog>();
};

TEST_F(Alerts, AlertIndexesCancelFirst)
{
    struct Case {
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        std::string press;
        int index;
        int cancelIndex, firstOther;
    };
    const Case cases[] = {
        {"取消", {"确定"}, "确定", 1, 0, 1},
        {"取消", {"确定"}, "取消", 0, 0, 1},
        {"关闭", {}, "关闭", 0, 0, -1},
        {std::nullopt, {"一", "二", "三"}, "三", 2, -1, 0},
        {"取消", {"一", "二"}, "二", 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        delegate->log.clear();
        auto alert = fd::make<UIAlertView>("提示", "确定要删除吗？", delegate, c.cancel, c.others);
        EXPECT_EQ(alert->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(alert->firstOtherButtonIndex(), c.firstOther);
        alert->show();
        drain();
        const auto shown = driver.alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "提示");
        EXPECT_TRUE(driver.find(testing::Finder::text("确定要删除吗？")));
        ASSERT_TRUE(driver.pressAlertButton(c.press));
        EXPECT_EQ(delegate->log, (std::vector<std::string>{"alert 提示 " + std::to_string(c.index),
                                                           "dismissed " + std::to_string(c.index)}));
        EXPECT_TRUE(driver.alerts().empty());
        EXPECT_FALSE(alert->isVisible());
    }
    EXPECT_FALSE(driver.pressAlertButton("确定")) << "nothing shown";
}

TEST_F(Alerts, AlertsStackAndCoverTheScreen)
{
    int taps = 0;
    auto button = fd::make<UIButton>(Rect{{0, 0}, {320, 568}});
    button->addAction([&](UIControl&, const UIEvent*) { ++taps; }, UIControlEvents::TouchUpInside);
    window->addSubview(button);
    // Shown and let go: the alert keeps itself while shown.
    fd::make<UIAlertView>("第一", "", delegate, "好", std::vector<std::string>{})->show();
    fd::make<UIAlertView>("第二", "", delegate, "好", std::vector<std::string>{})->show();
    drain();
    ASSERT_TRUE(driver.tapAt({10, 10}));
    EXPECT_EQ(taps, 0) << "the screen under an alert takes no touches";
    ASSERT_EQ(driver.alerts().size(), 2u);
    ASSERT_TRUE(driver.pressAlertButton(0));
    ASSERT_TRUE(driver.pressAlertButton(0));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"alert 第二 0", "dismissed 0", "alert 第一 0", "dismissed 0"}));
    ASSERT_TRUE(driver.tapAt({10, 10}));
    EXPECT_EQ(taps, 1);
}

TEST_F(Alerts, ALongMessageScrollsInABoxThatStaysOnTheScreen)
{
    std::string message;
    for (int i = 0; i < 200; ++i)
        message += "第" + std::to_string(i) + "句很长的提示。";
    auto alert = fd::make<UIAlertView>("提示", message, delegate, "取消", std::vector<std::string>{"确定"});
    alert->show();
    drain();
    // Clear of the status bar's height above and below.
    EXPECT_EQ(alert->frame(), (Rect{{25, 20}, {270, 568 - 40}}));
    UIView* title = driver.find(testing::Finder::text("提示"));
    ASSERT_TRUE(title);
    EXPECT_GE(title->convertRectToView(title->bounds(), nullptr).minY(), 20);
    UIView* text = driver.find(testing::Finder::text(message));
    ASSERT_TRUE(text);
    auto* scroll = dynamic_cast<UIScrollView*>(text->superview());
    ASSERT_TRUE(scroll);
    const Point middle = testing::UIDriver::screenCenter(*scroll);
    ASSERT_TRUE(driver.drag(middle, {middle.x, middle.y - 150}));
    driver.advance(2);
    EXPECT_GT(scroll->contentOffset().y, 0) << "the message scrolls";
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"alert 提示 1", "dismissed 1"}));
}

TEST_F(Alerts, TooManyButtonsScrollWithTheText)
{
    std::vector<std::string> others;
    for (int i = 0; i < 14; ++i)
        others.push_back("选项" + std::to_string(i));
    auto alert = fd::make<UIAlertView>("提示", "选一个", delegate, "取消", others);
    alert->show();
    drain();
    EXPECT_EQ(alert->frame(), (Rect{{25, 20}, {270, 568 - 40}}));
    auto* scroll = dynamic_cast<UIScrollView*>(alert->buttonAtIndex(14)->superview());
    ASSERT_TRUE(scroll);
    EXPECT_GT(testing::UIDriver::screenCenter(*alert->buttonAtIndex(14)).y, 568) << "below the box until scrolled to";
    const Point middle = testing::UIDriver::screenCenter(*scroll);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(driver.drag(middle, {middle.x, middle.y - 150}));
        driver.advance(2);
    }
    ASSERT_TRUE(driver.pressAlertButton("选项13"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"alert 提示 14", "dismissed 14"}));
}

// The dimming goes with the panel: nothing of it stays outside the panel's
// rectangle once a button closed it.
TEST_F(Alerts, AClosedPanelLeavesNoDimmingBehind)
{
    auto ground = fd::make<UIView>(Rect{{0, 64}, {320, 400}});
    ground->setBackgroundColor(Color::rgb(0.2, 0.6, 0.9));
    window->addSubview(ground);
    drain();
    const gfx::Rgba8 before = driver.render()->bitmap().pixel(20, 200);
    const std::function<void()> shows[] = {
        [&] {
            fd::make<UIAlertView>("退出登录", "确定要退出吗？", delegate, "取消", std::vector<std::string>{"确定"})
                ->show();
        },
        [&] {
            fd::make<UIActionSheet>("", delegate, "取消", std::nullopt, std::vector<std::string>{"重发"})
                ->showInView(*window);
        },
    };
    for (const auto& show : shows) {
        show();
        drain();
        ASSERT_NE(driver.render()->bitmap().pixel(20, 200), before) << "dimmed while shown";
        ASSERT_TRUE(driver.pressAlertButton("取消"));
        EXPECT_EQ(driver.render()->bitmap().pixel(20, 200), before);
        EXPECT_TRUE(screenMatchesFullRedraw());
    }
}

TEST_F(Alerts, ScenarioFilesPressAlertButtons)
{
    std::ostringstream out;
    testing::ScenarioRunner runner(driver, out, home.path());
    fd::make<UIAlertView>("一", "", delegate, "取消", std::vector<std::string>{"确定"})->show();
    ASSERT_TRUE(runner.run("press-alert \"确定\"\n"));
    fd::make<UIAlertView>("二", "", delegate, "取消", std::vector<std::string>{"确定"})->show();
    ASSERT_TRUE(runner.run("press-alert 0\n"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"alert 一 1", "dismissed 1", "alert 二 0", "dismissed 0"}));
    EXPECT_FALSE(runner.run("press-alert \"确定\"\n")) << "none shown";
}

TEST_F(Alerts, SheetIndexesDestructiveFirstCancelLast)
{
    auto sheet = fd::make<UIActionSheet>("选择图片", delegate, "取消", "删除", std::vector<std::string>{"拍照", "从相册选择"});
    sheet->setTag(7);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    sheet->showInView(*window);
    drain();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"删除", "拍照", "从相册选择", "取消"}));
    EXPECT_EQ(sheet->frame().maxY(), 568 - 8) << "at the bottom";
    ASSERT_TRUE(driver.pressAlertButton("从相册选择"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"sheet 7 2"}));

    auto plain = fd::make<UIActionSheet>("", delegate, "取消", std::nullopt, std::vector<std::string>{"保存"});
    EXPECT_EQ(plain->destructiveButtonIndex(), -1);
    EXPECT_EQ(plain->cancelButtonIndex(), 1);
}

TEST_F(Alerts, KeyboardNotifications)
{
    std::vector<std::pair<std::string, fd::Value>> seen;
    std::vector<fd::ObserverToken> tokens;
    for (const char* name : {kUIKeyboardWillShowNotification, kUIKeyboardDidShowNotification,
                             kUIKeyboardWillHideNotification, kUIKeyboardDidHideNotification})
        tokens.push_back(fd::NotificationCenter::defaultCenter().addObserver(
            name, fd::Value(), [&](const fd::Notification& n) { seen.emplace_back(n.name, n.userInfo); }));
    auto field = fd::make<UITextField>(Rect{{10, 100}, {300, 30}});
    auto other = fd::make<UITextField>(Rect{{10, 140}, {300, 30}});
    window->addSubview(field);
    window->addSubview(other);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(seen.empty()) << "decided at the end of the turn";
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kUIKeyboardWillShowNotification);
    const Rect shown{{0, 352}, {320, 216}}, away{{0, 568}, {320, 216}};
    EXPECT_EQ(rectFromValue(seen[0].second[kUIKeyboardFrameBeginUserInfoKey]), away);
    EXPECT_EQ(rectFromValue(seen[0].second[kUIKeyboardFrameEndUserInfoKey]), shown);
    EXPECT_EQ(seen[0].second[kUIKeyboardAnimationDurationUserInfoKey].doubleValue(), 0.25);
    EXPECT_EQ(seen[0].second[kUIKeyboardAnimationCurveUserInfoKey].longLongValue(),
              static_cast<std::int64_t>(UIViewAnimationCurve::EaseInOut));
    driver.advance(0.3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, kUIKeyboardDidShowNotification);
    EXPECT_TRUE(UIKeyboard::isVisible());
    ASSERT_TRUE(driver.find(testing::Finder::className("UIKeyboard")));
    EXPECT_EQ(driver.find(testing::Finder::className("UIKeyboard"))->frame(), shown);

    ASSERT_TRUE(driver.tap(*other));
    driver.advance(0.3);
    EXPECT_EQ(seen.size(), 2u) << "moving between fields keeps it up";

    other->resignFirstResponder();
    driver.advance(0.3);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].first, kUIKeyboardWillHideNotification);
    EXPECT_EQ(rectFromValue(seen[2].second[kUIKeyboardFrameBeginUserInfoKey]), shown);
    EXPECT_EQ(rectFromValue(seen[2].second[kUIKeyboardFrameEndUserInfoKey]), away);
    EXPECT_EQ(seen[3].first, kUIKeyboardDidHideNotification);
    EXPECT_FALSE(UIKeyboard::isVisible());
    EXPECT_FALSE(driver.find(testing::Finder::className("UIKeyboard")));
    for (auto token : tokens)
        fd::NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace tov::ui
