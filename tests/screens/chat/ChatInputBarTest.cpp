// The input bar and the emoticon keyboard: the modes with their frames and
// reported heights (system keyboard 216), the picture panel, the growing
// input, the three ways to send, the send key's state, the emoticon pages,
// icon codes and the deletion rule.
#include "support/uikit/UIKitTestSupport.h"

#include "screens/chat/VORTalkToolBar.h"
#include "screens/chat/VORVoiceRecordButton.h"
#include "uikit/UIButton.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIPageControl.h"

namespace tov {
namespace {

using ui::Rect;

// Tests the input bar and the emoticon keyboard without the rest of the program. The bar sits in a
// plain host view, and a delegate records the texts it sends, the heights it reports and the panel
// buttons pressed. The driver taps and types, settle() lets the animations end, and then frames
// and records are compared with exact values. The records grow through a test, so one that
// compares the whole list of heights clears it before the step it checks. The last tests build the
// emoticon pages alone from small maps and call the deletion rule directly.
class BarEvents : public VORTalkToolBarDelegate {
public:
    std::vector<std::string> sent;
    std::vector<float> heights;
    std::vector<std::string> panel;
    void talkToolBarSendText(VORTalkToolBar&, const std::string& text) override { sent.push_back(text); }
    void talkToolBarChangeHeight(VORTalkToolBar&, float height) override { heights.push_back(height); }
    void talkToolBarSelectImage(VORTalkToolBar&) override { panel.push_back("select"); }
    void talkToolBarTakeImage(VORTalkToolBar&) override { panel.push_back("take"); }
};

class ChatInputBar : public ui::UIKitTest {
protected:
    // Height of the host view, in whose coordinates the frames are given: the bar at rest runs
    // from y 460 to 504.
    static constexpr double H = 504;
    ChatInputBar()
    {
        window = showWindow();
        host = fd::make<ui::UIView>(Rect{{0, 64}, {320, H}});
        window->addSubview(host);
        bar = VORTalkToolBar::newTalkToolBar(events);
        bar->setFrame(Rect{{0, H - 44}, {320, 44}});
        host->addSubview(bar);
        settle();
        // Drops the heights reported while the bar was being set up, so a test sees only those it
        // causes.
        events->heights.clear();
    }
    void settle() { driver.advance(0.5); }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UIView> host;
    // Made before the constructor's body runs, so the bar gets a delegate that already exists.
    std::shared_ptr<BarEvents> events = std::make_shared<BarEvents>();
    fd::Ref<VORTalkToolBar> bar;
};

TEST_F(ChatInputBar, SetUpParksTheKeyboardAndThePanel)
{
    // Parked right below the host's bottom edge, at y 504.
    EXPECT_EQ(bar->emojiPageView().frame(), (Rect{{0, H}, {320, 216}}));
    // Parked left of the host by its own width of 95, at y 416, which is directly above the bar.
    EXPECT_EQ(bar->picView().frame(), (Rect{{-95, H - 88}, {95, 44}}));
    // The keyboard is a sibling of the bar, not a child, so its frame does not move along with the
    // bar's.
    EXPECT_EQ(bar->emojiPageView().superview(), host.get());
    EXPECT_EQ(bar->textView().returnKeyType(), ui::UIReturnKeyType::Send);
    EXPECT_EQ(bar->textView().maximumNumberOfLines(), 5);
    EXPECT_TRUE(bar->recordVoice().isHidden());
}

TEST_F(ChatInputBar, ModesMoveTheBarAndReportTheCoveredHeight)
{
    struct Step {
        const char* button; // accessibility label of the button tapped
        Rect barFrame;
        Rect emojiFrame;
        // The height from the bar's top edge to the host's bottom: 216 for the keyboard and 44 for
        // the bar make 260, and the bar alone makes 44.
        float reported;
        bool textShown;
        // True when the key to voice mode is shown; the key back to the keyboard must then be
        // hidden, as the two take turns.
        bool voiceKey;
    };
    // Each step starts where the one before ended. The third repeats the first after voice mode,
    // so the text field must come back together with the emoticons.
    const Step steps[] = {
        {"表情", {{0, H - 260}, {320, 44}}, {{0, H - 216}, {320, 216}}, 260, true, true},
        {"语音", {{0, H - 44}, {320, 44}}, {{0, H}, {320, 216}}, 44, false, false},
        {"表情", {{0, H - 260}, {320, 44}}, {{0, H - 216}, {320, 216}}, 260, true, true},
    };
    for (const Step& s : steps) {
        events->heights.clear();
        ASSERT_TRUE(driver.tap(ui::testing::Finder::label(s.button)));
        settle();
        EXPECT_EQ(bar->frame(), s.barFrame) << s.button;
        EXPECT_EQ(bar->emojiPageView().frame(), s.emojiFrame) << s.button;
        // Comparing the whole list also demands that a change of mode is reported exactly once.
        EXPECT_EQ(events->heights, std::vector<float>{s.reported}) << s.button;
        EXPECT_EQ(!bar->textView().isHidden(), s.textShown);
        EXPECT_EQ(bar->recordVoice().isHidden(), s.textShown);
        EXPECT_EQ(!bar->btnVoice().isHidden(), s.voiceKey);
        EXPECT_EQ(bar->btnKeyboard().isHidden(), s.voiceKey);
        EXPECT_FALSE(bar->btnSend().isHidden());
    }
}

TEST_F(ChatInputBar, SystemKeyboardReplacesTheEmoticonKeyboard)
{
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    settle();
    // Drops the 260 reported for the emoticon keyboard, which would look the same as the report
    // expected next.
    events->heights.clear();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    settle();
    EXPECT_TRUE(ui::UIKeyboard::isVisible());
    // Both keyboards are 216 high, so the bar ends at y 244 as before and the covered height is
    // 260 again, but it is still reported.
    EXPECT_EQ(bar->frame(), (Rect{{0, H - 44 - 216}, {320, 44}}));
    EXPECT_EQ(bar->emojiPageView().frame(), (Rect{{0, H}, {320, 216}}));
    EXPECT_EQ(events->heights, std::vector<float>{260});
    events->heights.clear();
    bar->dismissKeyBoard();
    settle();
    EXPECT_EQ(bar->frame(), (Rect{{0, H - 44}, {320, 44}}));
    EXPECT_EQ(events->heights, std::vector<float>{44});
}

TEST_F(ChatInputBar, VoiceModeBackToTheKeyboard)
{
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("语音")));
    settle();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("键盘")));
    settle();
    EXPECT_FALSE(bar->textView().isHidden());
    EXPECT_TRUE(bar->recordVoice().isHidden());
    // The key back from voice mode also gives the input the focus, so typing needs no further tap.
    EXPECT_TRUE(bar->textView().internalTextView().isFirstResponder());
}

TEST_F(ChatInputBar, PlusSlidesThePanelInAndOut)
{
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("更多")));
    settle();
    EXPECT_EQ(bar->picView().frame(), (Rect{{0, H - 88}, {95, 44}}));
    EXPECT_TRUE(bar->btnAdd().isSelected());
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("相册")));
    // Tapped without opening the panel again: choosing one of its buttons must leave it open.
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("拍照")));
    EXPECT_EQ(events->panel, (std::vector<std::string>{"select", "take"}));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("更多")));
    settle();
    // The panel goes back to the place where set-up parked it, and the key loses its selected
    // state.
    EXPECT_EQ(bar->picView().frame(), (Rect{{-95, H - 88}, {95, 44}}));
    EXPECT_FALSE(bar->btnAdd().isSelected());
}

TEST_F(ChatInputBar, InputGrowsUpToFiveLinesKeepingTheBottomEdge)
{
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    settle();
    // Taken with the system keyboard already up, since the bar moves when that appears.
    const double bottom = bar->frame().maxY();
    // The return key sends: lines come from wrapping, one character at a time.
    std::vector<double> heights{bar->frame().size.height};
    for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(driver.type("字"));
        settle();
        // The bar has to grow upwards: its lower edge stays on the keyboard after every character.
        EXPECT_EQ(bar->frame().maxY(), bottom) << i;
        // Any change from the last height is noted, a shrinking one too, so a bar that jumps back
        // fails the checks below.
        if (bar->frame().size.height != heights.back())
            heights.push_back(bar->frame().size.height);
    }
    // One height for each of lines 1 to 5, growing, then no more.
    ASSERT_EQ(heights.size(), 5u) << ::testing::PrintToString(heights);
    for (std::size_t i = 1; i < heights.size(); ++i)
        EXPECT_GT(heights[i], heights[i - 1]);
    EXPECT_EQ(heights.front(), VORTalkToolBar::kBarHeight);
    // The last report covers the keyboard and the grown bar together, not just the keyboard and a
    // bar of one line.
    EXPECT_EQ(events->heights.back(), H - bar->frame().minY());
}

TEST_F(ChatInputBar, TheEmoticonsAreDrawnWhenTheKeyboardFirstShows)
{
    // Finds an icon by its tag inside the scroll view; the result is null if no button has that
    // tag.
    const auto icon = [&](int i) {
        return dynamic_cast<ui::UIButton*>(
            bar->emojiPageView().scrollView().viewWithTag(QMEmojiPageView::kIconTagBase + i));
    };
    const int icons = static_cast<int>(bar->emojiPageView().dic().size());
    // Without any icon the loops below would pass without checking a thing.
    ASSERT_GT(icons, 0);
    for (int i = 0; i < icons; ++i) {
        ASSERT_TRUE(icon(i));
        EXPECT_FALSE(icon(i)->imageForState(ui::UIControlState::Normal)) << "not drawn with the bar, parked away";
    }
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    settle();
    for (int i = 0; i < icons; ++i) {
        EXPECT_TRUE(icon(i)->imageForState(ui::UIControlState::Normal)) << i;
        // Holds as long as the resource map fits one page: an icon with index 20 would start at x
        // 325, outside the 320 wide view.
        EXPECT_TRUE(ui::testing::UIDriver::isVisible(*icon(i))) << i;
    }
}

TEST_F(ChatInputBar, ThreeWaysToSendEachClearTheInput)
{
    auto& emoji = bar->emojiPageView();
    // The keyboard's send key follows the input: disabled while it is empty, enabled by text from
    // either keyboard.
    EXPECT_FALSE(emoji.sendButton().isEnabled());
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("输入框")));
    settle();
    ASSERT_TRUE(driver.type("你好"));
    EXPECT_TRUE(emoji.sendButton().isEnabled());
    ASSERT_TRUE(driver.pressReturn());
    // Typed without tapping the input again, so sending with the return key must leave it focused.
    ASSERT_TRUE(driver.type("再见"));
    settle();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("发送消息")));
    settle();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    settle();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::withTag(QMEmojiPageView::kIconTagBase + 0)));
    // An icon puts its code into the input as plain text, and that code is what gets sent.
    EXPECT_EQ(bar->textView().text(), "[微笑]");
    EXPECT_TRUE(emoji.sendButton().isEnabled());
    emoji.sendButtonClick();
    // The three texts arrive separately; had one way not cleared the input, the next text would
    // contain the one before.
    EXPECT_EQ(events->sent, (std::vector<std::string>{"你好", "再见", "[微笑]"}));
    EXPECT_EQ(bar->textView().text(), "");
    EXPECT_FALSE(emoji.sendButton().isEnabled());
}

TEST_F(ChatInputBar, EmoticonDeleteKeyAppliesTheRule)
{
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("表情")));
    settle();
    bar->textView().setText("好[微笑]");
    ASSERT_TRUE(driver.tap(ui::testing::Finder::label("删除")));
    // One press takes away the whole code, all four characters of it.
    EXPECT_EQ(bar->textView().text(), "好");
}

TEST(ChatEmoticonRule, DeletionTable)
{
    // The texts are UTF-8, so the rule has to cut at whole characters: the Chinese ones take three
    // bytes each, and the bytes F0 9F 98 80 are a single character. Cutting one byte would leave
    // broken text.
    const std::pair<const char*, const char*> cases[] = {
        {"好[微笑]", "好"},       // a whole code
        {"[不在表里]", ""},      // known or not
        {"ab[cd", "ab[c"},       // no closing bracket: one character
        {"x[a]b]", "x[a]b"},     // two closing brackets after the last "[": one character
        {"ab]", "ab"},           // "]" without "["
        {"你好", "你"},          // one whole Chinese character
        {"a\xF0\x9F\x98\x80", "a"}, // a character beyond 16 bits goes whole
        {"a", ""},               // fewer than two characters
        {"", ""},
        {"\xF0\x9F\x98\x80", ""},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(QMEmojiPageView::deleteRule(text), expected) << text;
}

// Makes the keys with keyForIndex, the form the keyboard looks them up by. A count of 3 gives the
// codes [e0], [e1] and [e2]; 0 gives an empty map.
FaceMap chatEmoticonMap(int count)
{
    FaceMap map;
    for (int i = 0; i < count; ++i)
        map.emplace_back(QMEmojiPageView::keyForIndex(i), "[e" + std::to_string(i) + "]");
    return map;
}

TEST(ChatEmoticonPages, IconFramesAndPages)
{
    struct Case {
        int index;
        Rect frame;
    };
    // Icons stand 7 to a row, 44 apart across and 48 down, with 20 to a page of 320. Index 19 is
    // row 2, column 5: x 5 + 220 = 225, y 10 + 96 = 106. Index 45 is the sixth icon of the third
    // page: x 640 + 225 = 865.
    const Case cases[] = {
        {0, {{5, 10}, {44, 44}}},    {6, {{269, 10}, {44, 44}}},  {7, {{5, 58}, {44, 44}}},
        {19, {{225, 106}, {44, 44}}}, {20, {{325, 10}, {44, 44}}}, {45, {{865, 10}, {44, 44}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QMEmojiPageView::getFrameForIndex(c.index), c.frame) << c.index;
    // Keys are padded to three digits; 9 and 10 check the step from one digit to two.
    EXPECT_EQ(QMEmojiPageView::keyForIndex(9), "f009");
    EXPECT_EQ(QMEmojiPageView::keyForIndex(10), "f010");
}

class ChatEmoticonKeyboard : public ui::UIKitTest {
protected:
    struct Codes : QMEmojiPageViewDelegate {
        std::vector<std::string> codes;
        void emojiPageViewIconClick(QMEmojiPageView&, const std::string& code) override { codes.push_back(code); }
    };
    // Counts over all pages, as the keys are direct subviews of the one scroll view; each match
    // adds 1.
    std::size_t deleteKeys(QMEmojiPageView& view)
    {
        std::size_t n = 0;
        for (const auto& sub : view.scrollView().subviews())
            n += sub->accessibilityLabel() == "删除";
        return n;
    }
};

TEST_F(ChatEmoticonKeyboard, PagesOfTwentyWithADeleteKeyEach)
{
    // Pages are rounded up, so 20 icons fill one and the 21st opens a second. No icons means no
    // page and no delete key either.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}};
    for (auto [icons, pages] : cases) {
        auto view = fd::make<QMEmojiPageView>(Rect{{0, 0}, {320, 216}}, chatEmoticonMap(icons));
        EXPECT_EQ(view->pageCount(), pages) << icons;
        EXPECT_EQ(deleteKeys(*view), static_cast<std::size_t>(pages)) << icons;
        EXPECT_EQ(view->pageControl().numberOfPages(), pages);
        EXPECT_EQ(view->scrollView().contentSize(), (ui::Size{320.0 * pages, 216}));
    }
    // The 21st icon stands alone on the second page, at the first place there: x 320 + 5 in the
    // coordinates of the scrolled content.
    auto two = fd::make<QMEmojiPageView>(Rect{{0, 0}, {320, 216}}, chatEmoticonMap(21));
    auto* last = two->scrollView().viewWithTag(QMEmojiPageView::kIconTagBase + 20);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->frame(), (Rect{{325, 10}, {44, 44}}));
}

TEST_F(ChatEmoticonKeyboard, IconTapsHandTheirCodeAndMissingKeysNothing)
{
    FaceMap map = chatEmoticonMap(3);
    // Takes out the middle entry. Tags follow the number in the key, not the place in the map, so
    // the third icon must still give [e2] although it is now second.
    map.erase(map.begin() + 1);
    auto view = fd::make<QMEmojiPageView>(Rect{{0, 0}, {320, 216}}, map);
    auto codes = std::make_shared<Codes>();
    view->setDelegate(codes);
    view->iconClick(QMEmojiPageView::kIconTagBase + 0);
    view->iconClick(QMEmojiPageView::kIconTagBase + 1); // its key is not in the map
    view->iconClick(QMEmojiPageView::kIconTagBase + 2);
    EXPECT_EQ(codes->codes, (std::vector<std::string>{"[e0]", "[e2]"}));
}

TEST_F(ChatEmoticonKeyboard, TheResourceMapFillsOnePage)
{
    // Built without a map, so the view takes the one from the resources.
    auto view = fd::make<QMEmojiPageView>(Rect{{0, 0}, {320, 216}});
    // Stops the test before the next line would use a null map.
    ASSERT_NE(MatchParser::getFaceMap(), nullptr);
    EXPECT_EQ(view->dic().size(), MatchParser::getFaceMap()->size());
    EXPECT_EQ(view->pageCount(), 1);
}

} // namespace
} // namespace tov
