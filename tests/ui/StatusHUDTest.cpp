// The status overlay: toast durations, activity counting, layout sizes,
// the position above the keyboard, masks and the disappear notifications.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/NotificationCenter.h"
#include "core/api/QandeliOSUtil.h"
#include "graphics/Context.h"
#include "ui/HUDOverlays.h"
#include "ui/StatusHUD.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"
#include "uikit/UITextField.h"

#include <cmath>
#include <thread>

namespace tov {
namespace {

using ui::Rect;
using ui::Size;

// The HUD is one shared object for the whole process, so it is reset before and after each test.
// The fixture keeps the HUD's notifications in the order they are posted, and tests clear that
// list between stages.
class StatusHUDs : public ui::UIKitTest {
protected:
    StatusHUDs()
    {
        StatusHUD::sharedView().reset();
        window = showWindow();
        auto& centre = fd::NotificationCenter::defaultCenter();
        for (const char* name : {kStatusHUDWillDisappearNotification, kStatusHUDDidDisappearNotification,
                                 kStatusHUDDidReceiveTouchEventNotification})
            tokens.push_back(centre.addObserver(name, fd::Value(), [this](const fd::Notification& n) {
                posted.push_back(n);
            }));
    }
    ~StatusHUDs() override
    {
        // The observers capture this fixture and must be gone before it is. They are removed ahead
        // of the reset, so nothing the reset posts is recorded.
        for (auto token : tokens)
            fd::NotificationCenter::defaultCenter().removeObserver(token);
        StatusHUD::sharedView().reset();
    }
    StatusHUD& hud() { return StatusHUD::sharedView(); }

    fd::Ref<ui::UIWindow> window;
    std::vector<fd::ObserverToken> tokens;
    std::vector<fd::Notification> posted;
};

TEST_F(StatusHUDs, ToastDurations)
{
    // The time is 0.06 s a character plus 0.3 s, with a ceiling of 5 s. The 10 Chinese characters
    // give 0.9, which shows that characters count and not their 30 bytes. 78 letters give 4.98; 79
    // would give 5.04 and are cut to 5.
    const struct {
        std::optional<std::string> text;
        double seconds;
    } cases[] = {
        {std::nullopt, 0.3},
        {"", 0.3},
        {"请输入手机号码码码码", 0.9},
        {std::string(78, 'a'), 4.98},
        {std::string(79, 'a'), 5.0},
        {std::string(100, 'a'), 5.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(StatusHUD::displayDurationForString(c.text), c.seconds, 1e-6) << c.text.value_or("(none)");

    StatusHUD::showErrorWithStatus("请输入手机号码码码码");
    // The two advances stop at 0.85 s and 0.95 s, on either side of the 0.9 s this text is due.
    driver.advance(0.85);
    EXPECT_TRUE(StatusHUD::isVisible());
    driver.advance(0.1);
    EXPECT_FALSE(StatusHUD::isVisible()) << "fading out after 0.9 s";
    // The HUD counts as not visible as soon as the fade-out starts, but the overlay stays until
    // the fade is over, hence the extra wait.
    driver.advance(0.2);
    EXPECT_FALSE(hud().hasOverlay()) << "the overlay is dropped";
}

// Two shows need two pops: the first pop leaves the HUD up with its spinner running, and the
// second brings the count to 0 and dismisses it.
TEST_F(StatusHUDs, ActivitiesAreCounted)
{
    StatusHUD::show();
    StatusHUD::show();
    driver.advance(0.2);
    EXPECT_TRUE(StatusHUD::isVisible());
    EXPECT_EQ(hud().activityCount(), 2u);
    StatusHUD::popActivity();
    driver.advance(0.2);
    EXPECT_TRUE(StatusHUD::isVisible());
    EXPECT_TRUE(hud().spinnerView().isAnimating());
    StatusHUD::popActivity();
    driver.advance(0.2);
    EXPECT_FALSE(StatusHUD::isVisible());
    EXPECT_EQ(hud().activityCount(), 0u);
}

TEST_F(StatusHUDs, AnImageReplacesTheSpinnerAndKeepsTheMask)
{
    StatusHUD::showWithStatusType("登录中", StatusHUDMaskType::Black);
    driver.advance(0.2);
    // The call names no mask, so the Black one of the showing before it has to stay.
    StatusHUD::showSuccessWithStatus("成功");
    EXPECT_EQ(hud().maskType(), StatusHUDMaskType::Black);
    EXPECT_FALSE(hud().spinnerView().isAnimating());
    EXPECT_FALSE(hud().imageView().isHidden());
    EXPECT_TRUE(hud().imageView().image());
    EXPECT_EQ(hud().stringLabel().text(), "成功");
    // Two characters stay for 0.3 + 2 * 0.06 = 0.42 s. This stops 0.05 s short of that, and the
    // next advance goes past both the end and the fade.
    driver.advance(0.3 + 2 * 0.06 - 0.05);
    EXPECT_TRUE(StatusHUD::isVisible());
    driver.advance(0.3);
    EXPECT_FALSE(hud().hasOverlay());
}

// Fixed metrics: bold 16 is 8 per character, 20 per line; the label wraps at 200.
TEST_F(StatusHUDs, BoxLayout)
{
    struct Case {
        const char* what;
        std::string text;
        bool image;
        Size box;
        Rect label;
    };
    // With text, the box is as wide as the text, but at least 100, plus 24: 3 letters give 124, 15
    // give 120 + 24 = 144, and 30 wrap at 200 and give 224. The height is 80 plus 20 a line: 100
    // for one line, 120 for two.
    const Case cases[] = {
        {"no text", "", false, {100, 100}, {}},
        {"short text under the spinner", "abc", false, {124, 100}, {{0, 66}, {124, 20}}},
        {"wide text", std::string(15, 'a'), false, {144, 100}, {{0, 66}, {144, 20}}},
        {"two lines", std::string(30, 'a'), false, {224, 120}, {{12, 66}, {200, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The box is not dismissed between cases, so each call has to lay out afresh a box that
        // already shows another text.
        StatusHUD::showWithStatus(c.text);
        EXPECT_EQ(hud().hudView().bounds().size, c.box);
        EXPECT_EQ(hud().stringLabel().frame(), c.label);
        if (!c.text.empty()) {
            // For the 124 point box this is 62 + 0.5 = 62.5; the half point comes after the
            // rounding up.
            EXPECT_EQ(hud().spinnerView().center(), (ui::Point{std::ceil(c.box.width / 2) + 0.5, 40.5}));
        }
    }
    // The short text makes the box 124 wide, hence the ring's x of 62. 0.25 has an exact binary
    // form, so the comparison after the change from float needs no tolerance.
    StatusHUD::showProgressStatus(0.25f, "上传");
    ASSERT_TRUE(hud().ringLayer());
    EXPECT_EQ(hud().ringLayer()->strokeEnd(), 0.25);
    EXPECT_EQ(hud().ringLayer()->position(), (ui::Point{62, 36})) << "the first ring already sits above the text";
    EXPECT_EQ(hud().backgroundRingLayer()->position(), (ui::Point{62, 36}));
    // The background ring is a full circle whatever the progress; the front ring alone is cut to
    // the fraction.
    EXPECT_EQ(hud().backgroundRingLayer()->strokeEnd(), 1);
    EXPECT_EQ(hud().ringLayer()->lineJoin(), gfx::LineJoin::Bevel);
    EXPECT_EQ(hud().ringLayer()->lineWidth(), 6);
    StatusHUD::setStatus("上传中");
    EXPECT_EQ(hud().ringLayer()->position(), (ui::Point{62, 36})) << "and stays there";
    // Without text the box shrinks to 100 by 100, whose middle is 50, 50.
    StatusHUD::setStatus("");
    EXPECT_EQ(hud().ringLayer()->position(), (ui::Point{50, 50})) << "without text in the box's middle";
    StatusHUD::show();
    EXPECT_FALSE(hud().ringLayer()) << "the spinner takes the ring away";
    StatusHUD::showProgress(0.5f);
    ASSERT_TRUE(hud().ringLayer());
    EXPECT_EQ(hud().ringLayer()->position(), (ui::Point{50, 50})) << "a first ring without text";
}

TEST_F(StatusHUDs, TheBoxStaysAboveTheKeyboard)
{
    // The HUD is up before the keyboard appears, so the box has to move while it is showing, and
    // back again when the keyboard leaves.
    StatusHUD::showWithStatus("发送中");
    // 568 * 0.45 = 255.6, rounded down to 255.
    EXPECT_EQ(hud().hudView().center(), (ui::Point{160, std::floor(568 * 0.45)}));
    auto field = fd::make<ui::UITextField>(Rect{{10, 100}, {300, 30}});
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    driver.advance(0.3);
    EXPECT_EQ(StatusHUD::visibleKeyboardHeight(), 216);
    // With the keyboard up, 40 is added to the screen's height and the keyboard's 216 taken off:
    // 392 * 0.45 = 176.4, so the box is centred at 176.
    EXPECT_EQ(hud().hudView().center(), (ui::Point{160, std::floor((568 + 40 - 216) * 0.45)}));
    field->resignFirstResponder();
    driver.advance(0.3);
    EXPECT_EQ(hud().hudView().center(), (ui::Point{160, std::floor(568 * 0.45)}));
}

TEST_F(StatusHUDs, MasksDecideWhereTouchesGo)
{
    int pressed = 0;
    // The button lies well below the box, so the mask alone decides whether a tap at y 450 reaches
    // it.
    auto button = fd::make<ui::UIButton>(Rect{{0, 400}, {320, 100}});
    button->addAction([&](ui::UIControl&, const ui::UIEvent*) { ++pressed; }, ui::UIControlEvents::TouchUpInside);
    window->addSubview(button);
    StatusHUD::showWithMaskType(StatusHUDMaskType::None);
    driver.advance(0.2);
    ASSERT_TRUE(driver.tapAt({160, 450}));
    EXPECT_EQ(pressed, 1) << "mask 1 lets touches through";
    for (auto mask : {StatusHUDMaskType::Clear, StatusHUDMaskType::Black, StatusHUDMaskType::Gradient}) {
        // Clearing the list first lets each mask be held to exactly one notification for its own
        // tap.
        posted.clear();
        StatusHUD::showWithMaskType(mask);
        driver.advance(0.2);
        ASSERT_TRUE(driver.tapAt({160, 450}));
        EXPECT_EQ(pressed, 1);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].name, kStatusHUDDidReceiveTouchEventNotification);
        EXPECT_TRUE(StatusHUD::isVisible()) << "a touch does not dismiss";
    }
}

// Each dismissal posts the "will" notification and then the "did" one. They carry the status text
// if there was one and no user info otherwise.
TEST_F(StatusHUDs, DisappearNotifications)
{
    StatusHUD::show();
    driver.advance(0.2);
    StatusHUD::dismiss();
    driver.advance(0.2);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, kStatusHUDWillDisappearNotification);
    EXPECT_EQ(posted[1].name, kStatusHUDDidDisappearNotification);
    EXPECT_TRUE(posted[0].userInfo.isNil());
    EXPECT_TRUE(posted[1].userInfo.isNil());
    posted.clear();
    StatusHUD::showWithStatus("载入");
    // No time passes between showing and dismissing, so the text must be reported even for a HUD
    // that has not finished fading in.
    StatusHUD::dismiss();
    driver.advance(0.2);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].userInfo[kStatusHUDStatusUserInfoKey].stringValue(), "载入");
    posted.clear();
    StatusHUD::dismiss();
    driver.advance(0.2);
    EXPECT_EQ(posted.size(), 2u) << "harmless when nothing shows";
}

TEST_F(StatusHUDs, AnOldToastTimerNeverDismissesALaterShowing)
{
    StatusHUD::showErrorWithStatus("错误");
    // This toast would run for 0.42 s. It is dismissed by hand at 0.2 s, while its timer is still
    // pending.
    driver.advance(0.2);
    StatusHUD::dismiss();
    driver.advance(0.2);
    EXPECT_FALSE(hud().hasOverlay());
    EXPECT_FALSE(hud().fadeOutTimer());
    StatusHUD::showWithStatus("加载");
    // Two seconds are far beyond the moment the old timer would have fired.
    driver.advance(2);
    EXPECT_TRUE(StatusHUD::isVisible());

    // A showing during the fade-out fades in again and keeps its overlay.
    StatusHUD::dismiss();
    // 0.05 s falls within the fade-out, when the overlay is still in place and its removal still
    // to come.
    driver.advance(0.05);
    StatusHUD::show();
    driver.advance(0.3);
    EXPECT_TRUE(StatusHUD::isVisible());
    EXPECT_TRUE(hud().hasOverlay());
}

TEST_F(StatusHUDs, TheCoresDismissalFromAnotherThreadIsDoneOnTheMainThread)
{
    // Sets the presenter that the core reaches through HUDPresenter::current, which the thread
    // below calls.
    HUDOverlays::install();
    StatusHUD::showWithStatus("检查更新");
    driver.advance(0.2);
    ASSERT_TRUE(StatusHUD::isVisible());
    // The status HUD asserts the main thread: dismissing on this one would stop the test.
    std::thread([] { HUDPresenter::current()->dismissStatusHUD(); }).join();
    EXPECT_TRUE(StatusHUD::isVisible()) << "posted, not done on the calling thread";
    EXPECT_TRUE(posted.empty());
    // Running the main loop carries out the posted dismissal and its fade, after which both
    // notifications are there.
    driver.advance(0.2);
    EXPECT_FALSE(StatusHUD::isVisible());
    EXPECT_FALSE(hud().hasOverlay());
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].name, kStatusHUDDidDisappearNotification);
    EXPECT_EQ(posted[1].userInfo[kStatusHUDStatusUserInfoKey].stringValue(), "检查更新");
    // The presenter is global and would otherwise stay installed for later tests.
    HUDPresenter::install(nullptr);
}

// The core's success toasts: two seconds at least, whatever the text's
// length, and one right after a message that replaced another stays, the
// earlier toast's dismissal done at once rather than left to follow it.
TEST_F(StatusHUDs, ASuccessToastOfTheCoreStaysItsTwoSeconds)
{
    HUDOverlays::install();
    // The three calls follow with no time between them, so each later toast replaces one that has
    // just begun.
    QandeliOSUtil::showSuccessHUD("删除成功");
    QandeliOSUtil::showTextHUD("网络出问题啦!");
    QandeliOSUtil::showSuccessHUD("发表成功");
    // By its length alone, the four-character text would last 0.3 + 4 * 0.06 = 0.54 s. Being
    // visible at 1.8 s therefore proves the longer minimum, and 2.3 s lies past it.
    driver.advance(1.8);
    EXPECT_TRUE(StatusHUD::isVisible());
    EXPECT_EQ(hud().stringLabel().text(), "发表成功");
    // The text toast in between must not leave its picture behind.
    EXPECT_EQ(hud().imageView().image(), hud().hudSuccessImage());
    driver.advance(0.5);
    EXPECT_FALSE(StatusHUD::isVisible());
    HUDPresenter::install(nullptr);
}

// The hidden window is the one the fixture made. Asking for a HUD then must neither fail nor leave
// it visible once time has passed.
TEST_F(StatusHUDs, NothingShowsWithoutANormalWindow)
{
    window->setHidden(true);
    StatusHUD::showWithStatus("无窗口");
    driver.advance(0.2);
    EXPECT_FALSE(StatusHUD::isVisible());
}

} // namespace
} // namespace tov
