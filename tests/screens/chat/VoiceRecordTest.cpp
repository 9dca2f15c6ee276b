// The press-to-talk button's timing through real touches on the virtual
// clock: too short, a normal length, the cancel zone, the 60 s limit with
// its countdown; and the record overlay's states and level.
#include "support/uikit/UIKitTestSupport.h"

#include "screens/chat/VORVoiceRecordButton.h"
#include "screens/chat/VORVoiceRecordProgressView.h"
#include "ui/ProgressHUD.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace tov {
namespace {

// Real touches are sent to a VORVoiceRecordButton while a virtual clock stands in for waiting, and
// RecordEvents writes down each callback as a word. The expected lists of words therefore show
// both which outcome a hold had and in what order it was announced. The fixture puts one button in
// a window, and at() lets the tests give points in the button's own coordinates. The last test
// drives the shared overlay view directly, without the button.
class RecordEvents : public VORVoiceRecordButtonDelegate {
public:
    std::vector<std::string> seen;
    void voiceRecordBeginRecord(VORVoiceRecordButton&) override { seen.push_back("begin"); }
    void voiceRecordEndRecord(VORVoiceRecordButton&, float d) override
    {
        // The length is cut to whole seconds, so a hold of 2.5 s is written as "end 2" and one of
        // 10.2 s as "end 10".
        seen.push_back("end " + std::to_string(static_cast<int>(d)));
    }
    void voiceRecordCancelRecord(VORVoiceRecordButton&) override { seen.push_back("cancel"); }
    void voiceRecordContinueRecord(VORVoiceRecordButton&) override { seen.push_back("continue"); }
    void voiceRecordWillCancelRecord(VORVoiceRecordButton&) override { seen.push_back("will cancel"); }
    void voiceRecordRecordTimeSmall(VORVoiceRecordButton&) override { seen.push_back("small"); }
    void voiceRecordRecordTimeBig(VORVoiceRecordButton&) override { seen.push_back("big"); }
};

class VoiceRecord : public ui::UIKitTest {
protected:
    VoiceRecord()
    {
        window = showWindow();
        // The size matters to the cancel zone test, whose points lie on and just past the edges at
        // 196 and 28.
        button = fd::make<VORVoiceRecordButton>(ui::Rect{{40, 400}, {196, 28}});
        button->setDelegate(events);
        window->addSubview(button);
        drain();
    }
    ui::Point at(double x, double y) { return button->convertPointToView({x, y}, nullptr); }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<VORVoiceRecordButton> button;
    std::shared_ptr<RecordEvents> events = std::make_shared<RecordEvents>();
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
};

TEST_F(VoiceRecord, HoldTimesDecideTheOutcome)
{
    struct Case {
        double hold;
        std::vector<std::string> seen;
        bool paused;
    };
    // Holds of 0.5 and 1.5 s count as too short: the recording begins, "small" follows and the
    // button is paused. At 2.5 s the recording ends normally and there is no pause.
    const Case cases[] = {
        {0.5, {"begin", "small"}, true},
        {1.5, {"begin", "small"}, true},
        {2.5, {"begin", "end 2"}, false},
        {10.2, {"begin", "end 10"}, false},
    };
    for (const Case& c : cases) {
        // One button and one recorder serve all cases, so the words of the case before are dropped
        // first.
        events->seen.clear();
        app.touchDown(at(100, 14));
        drain();
        EXPECT_EQ(button->label().text(), "松开 结束");
        driver.advance(c.hold);
        app.touchUp(at(100, 14));
        drain();
        EXPECT_EQ(events->seen, c.seen) << c.hold;
        EXPECT_EQ(!button->isUserInteractionEnabled(), c.paused) << c.hold;
        // Runs just past the pause that follows a short hold. Without it the next case would press
        // a button that is still disabled.
        driver.advance(VORVoiceRecordButton::kPause + 0.1);
        EXPECT_TRUE(button->isUserInteractionEnabled());
        EXPECT_EQ(button->label().text(), "按住 说话");
        EXPECT_FALSE(button->isRecord());
    }
}

TEST_F(VoiceRecord, CancelZoneEdges)
{
    app.touchDown(at(100, 14));
    // Longer than the 2.5 s hold that ends normally above, so the result at the lift depends on
    // the finger's place and not on a short recording.
    driver.advance(3.2);
    struct Move {
        ui::Point point;
        bool cancel;
    };
    // The far edges still belong to the button: x = 196 and y = 28 keep the recording, while 197,
    // 29 and -1 lie in the cancel zone.
    const Move moves[] = {
        {{196, 14}, false}, {{197, 14}, true}, {{196, 14}, false}, {{100, 28}, false},
        {{100, 29}, true},  {{100, -1}, true}, {{0, 0}, false},    {{-1, 0}, true},
    };
    for (const Move& m : moves) {
        app.touchMove(at(m.point.x, m.point.y));
        drain();
        EXPECT_EQ(button->cancel(), m.cancel) << m.point.x << "," << m.point.y;
    }
    app.touchUp(at(-1, 0));
    drain();
    // Words come only when the zone changes. Moving from (100, 29) to (100, -1) stays outside and
    // adds nothing, so eight moves give five changes between "begin" and the final "cancel".
    EXPECT_EQ(events->seen, (std::vector<std::string>{"begin", "will cancel", "continue", "will cancel", "continue",
                                                      "will cancel", "cancel"}));
    // Cancelling brings no pause, unlike a recording that is too short.
    EXPECT_TRUE(button->isUserInteractionEnabled());
}

TEST_F(VoiceRecord, SixtySecondsEndsByItselfWithACountdown)
{
    app.touchDown(at(100, 14));
    drain();
    std::vector<std::string> notices;
    for (int s = 1; s <= 60; ++s) {
        driver.advance(1.0);
        // The last second is left out because the recording ends at 60 and its notice is gone by
        // then.
        if (s < 60 && button->hud())
            notices.push_back(button->hud()->labelText().value_or(""));
        if (s < VORVoiceRecordButton::kCountdownFrom) {
            EXPECT_EQ(button->hud(), nullptr) << s;
        }
    }
    // With the limit at 60, eight notices fit seconds 52 to 59: 60 - 52 leaves 8 for the first and
    // 60 - 59 leaves 1 for the last.
    ASSERT_EQ(notices.size(), 8u);
    EXPECT_EQ(notices.front(), "录音时间还剩下8秒");
    EXPECT_EQ(notices.back(), "录音时间还剩下1秒");
    EXPECT_EQ(button->hud(), nullptr);
    EXPECT_EQ(events->seen, (std::vector<std::string>{"begin", "big"}));
    EXPECT_FALSE(button->isUserInteractionEnabled());
    // The finger lifts only after the limit has already ended the recording, so this late lift
    // must not add an "end" or "cancel".
    app.touchUp(at(100, 14));
    drain();
    EXPECT_EQ(events->seen.size(), 2u);
}

TEST_F(VoiceRecord, OverlayStates)
{
    auto overlay = VORVoiceRecordProgressView::shareButton();
    // Two calls give the same object, so state left by one user of the overlay is seen by the
    // next.
    EXPECT_EQ(overlay, VORVoiceRecordProgressView::shareButton());
    EXPECT_EQ(overlay->frame(), (ui::Rect{{80, 204}, {160, 160}}));
    struct Step {
        void (VORVoiceRecordProgressView::*op)();
        const char* text;
        bool microphone;
        bool cancelling;
        bool alert;
    };
    // The steps run in this order on the one shared overlay, so each also checks that the pictures
    // of the state before are hidden again.
    const Step steps[] = {
        {&VORVoiceRecordProgressView::show, "手指上划,取消发送", true, false, false},
        {&VORVoiceRecordProgressView::willHide, "放开手指,取消发送", false, true, false},
        {&VORVoiceRecordProgressView::reShow, "手指上划,取消发送", true, false, false},
        {&VORVoiceRecordProgressView::recordTimeSmall, "录音时间太短", false, false, true},
        {&VORVoiceRecordProgressView::recordTimeBig, "录音时间太长", false, false, true},
    };
    for (const Step& s : steps) {
        ((*overlay).*s.op)();
        EXPECT_EQ(overlay->label().text(), s.text);
        EXPECT_EQ(!overlay->voiceimage().isHidden(), s.microphone);
        EXPECT_EQ(!overlay->progressImage().isHidden(), s.microphone);
        EXPECT_EQ(!overlay->cancelImage().isHidden(), s.cancelling);
        EXPECT_EQ(!overlay->labelBackView().isHidden(), s.cancelling);
        EXPECT_EQ(!overlay->alertImage().isHidden(), s.alert);
        // The test never adds the overlay itself; each operation must leave it attached to the
        // window on show.
        EXPECT_EQ(overlay->superview(), window.get());
    }
    // The last step was a hint, which leaves the window by itself once its time is over. The
    // hide() below removes the overlay at once, with no need for the clock to move.
    driver.advance(VORVoiceRecordProgressView::kHintSeconds + 0.1);
    EXPECT_EQ(overlay->superview(), nullptr);
    overlay->show();
    overlay->hide();
    EXPECT_EQ(overlay->superview(), nullptr);
    // Levels are held between 1 and 8: -3 and 0 become 1, 9 becomes 8, and values in between stay
    // as they are.
    const std::pair<int, int> levels[] = {{-3, 1}, {0, 1}, {1, 1}, {6, 6}, {8, 8}, {9, 8}};
    for (auto [level, shown] : levels)
        EXPECT_EQ(VORVoiceRecordProgressView::clampedLevel(level), shown);
}

} // namespace
} // namespace tov
