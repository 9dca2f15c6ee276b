// Block alerts: button rows and card height as tables with the fixed-metric
// measurer, stacking on the dimming window (only the top card takes
// touches), dismissal indexes, the prompt's typing rules and its card
// above the keyboard, a scenario file tapping through two alerts, and
// pictures of an alert with the three button kinds and of a prompt.
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/UIButton.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIScrollView.h"
#include "uikit/testing/ScenarioRunner.h"
#include "widgets/block-alert/AlertBackdrop.h"
#include "widgets/block-alert/CallbackAlertView.h"
#include "widgets/block-alert/CallbackTextPromptAlertView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tov::ui {

namespace {

// Puts alert cards on a 320 x 568 screen under a clock that the tests move by hand, then reads
// frames back or taps buttons and compares what the blocks logged. The show helper keeps a
// reference to the card and advances 0.6 seconds, so the card is at rest when a test measures it.
// The cards share one dimming window that outlives a test, so a card left up would leak into the
// next one. The fixtures dismiss on teardown what they hold; a test that calls show on a local
// alert has to dismiss it itself.
class BlockAlerts : public UIKitTest {
protected:
    BlockAlerts() { window = showWindow(); }
    // Many blocks capture locals of the test body by reference, and those locals are gone when
    // this runs. Index -1 runs no block, so nothing reaches them; a real button's index could.
    // Cards that a test has already dismissed are dismissed here once more.
    ~BlockAlerts() override
    {
        // The dimming window lives for the process: leave it empty.
        for (auto& alert : shown)
            alert->dismissWithClickedButtonIndex(-1, false);
        drain();
    }
    // Shown, dropped in and bounced.
    fd::Ref<CallbackAlertView> show(fd::Ref<CallbackAlertView> alert)
    {
        alert->show();
        // Kept so that teardown can still reach the card after the test's own reference is gone,
        // also when an ASSERT leaves the body early.
        shown.push_back(alert);
        // Frames read before this has passed would belong to a card still on its way in.
        clock.advance(0.6);
        return alert;
    }
    // Tags count from 1 in the order the buttons were added, while dismissal indexes count from 0:
    // tag 1 is index 0. The card must still be up and the tag must exist, because a dismissed
    // alert has no view and neither pointer is checked.
    static UIButton& button(const CallbackAlertView& alert, int tag)
    {
        return static_cast<UIButton&>(*alert.view()->viewWithTag(tag));
    }
    // Where the view is on the screen.
    static Rect onScreen(const UIView& view) { return view.convertRectToView(view.bounds(), nullptr); }
    // Edges count as inside, so a view that ends exactly at 568 passes.
    static bool withinScreen(const UIView& view)
    {
        const Rect r = onScreen(view);
        return r.minY() >= 0 && r.maxY() <= 568 && r.minX() >= 0 && r.maxX() <= 320;
    }
    // Builds the same string on each call, so a test can pass it as the message and later find the
    // label by calling this again.
    static std::string longMessage()
    {
        std::string message;
        for (int i = 0; i < 60; ++i)
            message += "Sentence " + std::to_string(i) + " of a long message. ";
        return message;
    }

    Ref<UIWindow> window;
    std::vector<fd::Ref<CallbackAlertView>> shown;
};

// Card 284 wide: full rows 264, half rows 127; a bold 18 pt character is 9 points wide.
TEST_F(BlockAlerts, ButtonRowsFollowTheTitles)
{
    struct Case {
        std::vector<std::string> titles;
        // With 10 points around and between the buttons, 284 - 20 = 264 makes a full row and (264
        // - 10) / 2 = 127 a half. The second half starts at 10 + 127 + 10 = 147 and the next row
        // at 44 + 10 = 54. A lone button is centred and takes its title plus 20: 14 characters
        // give 126 + 20 = 146 at (284 - 146) / 2 = 69. "OK" would need only 38 and still gets 100,
        // and 33 characters stop at 264.
        std::vector<Rect> frames; // relative to the first button's row
    };
    const Case cases[] = {
        {{"OK", "Cancel"}, {{{10, 0}, {127, 44}}, {{147, 0}, {127, 44}}}},
        {{"OK", "No", "Maybe"}, {{{10, 0}, {127, 44}}, {{147, 0}, {127, 44}}, {{10, 54}, {264, 44}}}},
        {{"OK", "A much longer title"}, {{{10, 0}, {264, 44}}, {{10, 54}, {264, 44}}}},
        {{"A much longer title", "OK"}, {{{10, 0}, {264, 44}}, {{10, 54}, {264, 44}}}},
        // Twelve characters (108) pair; thirteen (117) are not below 127 - 10.
        {{"twelve chars", "x"}, {{{10, 0}, {127, 44}}, {{147, 0}, {127, 44}}}},
        {{"thirteen char", "x"}, {{{10, 0}, {264, 44}}, {{10, 54}, {264, 44}}}},
        {{"OK"}, {{{92, 0}, {100, 44}}}},
        {{"Fourteen chars"}, {{{69, 0}, {146, 44}}}},
        {{"A single button with a long title"}, {{{10, 0}, {264, 44}}}},
    };
    for (const Case& c : cases) {
        auto alert = CallbackAlertView::alertWithTitle("Title", std::nullopt);
        for (const auto& title : c.titles)
            alert->addButtonWithTitle(title);
        // Calls show on the alert and not the helper, so no time passes. Button frames are
        // relative to the view that holds them, so the card need not have landed.
        alert->show();
        // Subtracting the first button's top removes the title's height, which leaves the table
        // free of text metrics.
        const double firstY = button(*alert, 1).frame().minY();
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const Rect f = button(*alert, int(i) + 1).frame();
            EXPECT_EQ(f.offsetBy(0, -firstY), c.frames[i]) << c.titles[0] << " button " << i;
            EXPECT_EQ(button(*alert, int(i) + 1).accessibilityLabel(), c.titles[i]);
        }
        // Takes the card down before the next case, since the fixture does not know about it.
        alert->dismissWithClickedButtonIndex(-1, false);
    }
}

TEST_F(BlockAlerts, AShortCardGrowsToItsPictureAndMovesItsButtonsDown)
{
    // No text: 16 + 54 + 10 = 80, so the buttons move down by 140 - 80.
    auto bare = CallbackAlertView::alertWithTitle(std::nullopt, std::nullopt);
    bare->addButtonWithTitle("OK");
    show(bare);
    // The text and the single row need only 80, so the picture sets the height.
    EXPECT_EQ(bare->view()->bounds().height(), 140);
    // Without text the row would start at the top margin of 16; the 60 is the 140 - 80 that the
    // card grew by.
    EXPECT_EQ(button(*bare, 1).frame().minY(), 16 + 60);

    // Title (one 25-point line) and message (two 22.5-point lines) and two rows: taller than the picture.
    auto full = CallbackAlertView::alertWithTitle("Title", "A message that wraps onto a second line here");
    full->addButtonWithTitle("A much longer title");
    full->setCancelButtonWithTitle("Cancel");
    show(full);
    // Top margin 16, title 25, gap 10, message 45, gap 10: 106 in all. The long title does not
    // pair with "Cancel", so the rows start at 106 and 160, and the card ends at 106 + 108 + 10 =
    // 224, well over 140.
    const double textHeight = 16 + 25 + 10 + 45 + 10;
    EXPECT_EQ(button(*full, 1).frame().minY(), textHeight);
    EXPECT_EQ(button(*full, 2).frame().minY(), textHeight + 54);
    EXPECT_EQ(full->view()->bounds().height(), textHeight + 2 * 54 + 10);
    // Dropped onto the middle, then bounced 20 points up.
    EXPECT_EQ(full->view()->center().y, 568 / 2 + 20 - 20);
    EXPECT_EQ(full->view()->frame().minX(), (320 - 284) / 2);
}

TEST_F(BlockAlerts, ALongMessageScrollsInACardThatStaysOnTheScreen)
{
    std::vector<std::string> log;
    auto alert = CallbackAlertView::alertWithTitle("Title", longMessage());
    alert->addButtonWithTitle("OK", [&] { log.push_back("OK"); });
    alert->setCancelButtonWithTitle("Cancel");
    show(alert);
    // As tall as it may be: dropped a bounce low, it still ends at the screen's bottom.
    EXPECT_EQ(alert->view()->frame(), (Rect{{18, 20}, {284, 568 - 40}}));
    UIView* title = driver.find(testing::Finder::text("Title"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(withinScreen(*title));
    EXPECT_TRUE(withinScreen(button(*alert, 1)));
    EXPECT_TRUE(withinScreen(button(*alert, 2)));

    // The text scrolls to the end of the message.
    UIView* message = driver.find(testing::Finder::text(longMessage()));
    ASSERT_TRUE(message);
    auto* text = dynamic_cast<UIScrollView*>(message->superview());
    ASSERT_TRUE(text);
    EXPECT_TRUE(withinScreen(*text));
    // Checked before any drag: the message really runs off the screen, so the scrolling below has
    // something to do.
    EXPECT_GT(onScreen(*message).maxY(), 568);
    const Point middle = testing::UIDriver::screenCenter(*text);
    // Eight drags of 150 points are meant to be more than enough; the offset check after the loop
    // fails if the end was not reached. The pause after each drag gives the scrolling time to
    // settle.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(driver.drag(middle, {middle.x, middle.y - 150}));
        driver.advance(2);
    }
    EXPECT_EQ(text->contentOffset().y, text->maximumOffset().y);
    // At the end of the scroll the message stops one border above the bottom edge of the scroll
    // view, not flush with it.
    EXPECT_NEAR(onScreen(*message).maxY(), onScreen(*text).maxY() - CallbackAlertView::kBorder, 1e-9);

    // This button was on the screen before the scrolling, so it is tapped without bringing it into
    // view first.
    ASSERT_TRUE(driver.tap(button(*alert, 1)));
    driver.advance(0.6);
    EXPECT_EQ(log, std::vector<std::string>{"OK"});
    EXPECT_TRUE(AlertBackdrop::sharedInstance()->isHidden());
}

TEST_F(BlockAlerts, TooManyButtonsScrollWithTheText)
{
    std::vector<std::string> log;
    auto alert = CallbackAlertView::alertWithTitle("Title", "Pick one");
    // Twelve rows of 54 points need 648, more than the 528 a card can have. Each block copies i,
    // because it runs long after the loop has ended; a reference would be dead by then.
    for (int i = 0; i < 12; ++i)
        alert->addButtonWithTitle("A long button title " + std::to_string(i),
                                  [&, i] { log.push_back(std::to_string(i)); });
    show(alert);
    EXPECT_EQ(alert->view()->frame().height(), 568 - 40);
    EXPECT_TRUE(withinScreen(*alert->view()));
    // Tag 12 is the button added with i = 11, which is why the log ends up holding "11".
    UIButton& last = button(*alert, 12);
    EXPECT_GT(onScreen(last).maxY(), 568);
    // Here the buttons themselves sit in the scroll view. With a long message and two buttons, as
    // in the test before, both buttons were visible from the start.
    auto* content = dynamic_cast<UIScrollView*>(last.superview());
    ASSERT_TRUE(content);
    const Point middle = testing::UIDriver::screenCenter(*content);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(driver.drag(middle, {middle.x, middle.y - 150}));
        driver.advance(2);
    }
    EXPECT_TRUE(withinScreen(last));
    ASSERT_TRUE(driver.tap(last));
    driver.advance(0.6);
    EXPECT_EQ(log, std::vector<std::string>{"11"});
}

TEST_F(BlockAlerts, OnlyTheTopCardTakesTouchesAndTheDimmingStaysUntilTheLast)
{
    std::vector<std::string> log;
    auto first = CallbackAlertView::alertWithTitle("一", std::nullopt);
    first->addButtonWithTitle("A", [&] { log.push_back("first A"); });
    first->addButtonWithTitle("B");
    show(first);
    const auto& backdrop = AlertBackdrop::sharedInstance();
    EXPECT_FALSE(backdrop->isHidden());
    // While a card is up the dimming window is the key window; the end of this test checks that
    // the test's own window gets that back.
    EXPECT_TRUE(backdrop->isKeyWindow());
    EXPECT_EQ(backdrop->alpha(), 1);

    auto second = CallbackAlertView::alertWithTitle("二", std::nullopt);
    second->addButtonWithTitle("C", [&] { log.push_back("second C"); });
    show(second);
    EXPECT_FALSE(first->view()->isUserInteractionEnabled());
    EXPECT_TRUE(second->view()->isUserInteractionEnabled());
    // The first card's button is under the second card: a tap there does nothing to the first.
    EXPECT_TRUE(driver.tapAt(testing::UIDriver::screenCenter(button(*first, 1))));
    // The tap was delivered, as tapAt returned true, yet neither block ran: it fell on the upper
    // card and was not passed down.
    EXPECT_EQ(log, std::vector<std::string>{});

    ASSERT_TRUE(driver.tap(button(*second, 1)));
    driver.advance(0.6);
    EXPECT_EQ(log, std::vector<std::string>{"second C"});
    // A dismissed alert has no view, so its buttons can't be looked up from here on.
    EXPECT_FALSE(second->view());
    // Taking away the upper card gives the lower one its touches back, while the dimming stays at
    // full strength.
    EXPECT_TRUE(first->view()->isUserInteractionEnabled());
    EXPECT_FALSE(backdrop->isHidden());
    EXPECT_EQ(backdrop->alpha(), 1);

    ASSERT_TRUE(driver.tap(button(*first, 1)));
    driver.advance(0.6);
    EXPECT_EQ(log, (std::vector<std::string>{"second C", "first A"}));
    EXPECT_TRUE(backdrop->isHidden());
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(BlockAlerts, DismissalIndexesRunTheirBlockOrNone)
{
    struct Case {
        long index;
        std::vector<std::string> log;
    };
    // Indexes follow the order of the three calls below: gray 0, black 1, red 2. Black has no
    // block, and -1 and 3 match no button, so those three log nothing, but the card must still go
    // away.
    const Case cases[] = {{0, {"gray"}}, {1, {}}, {2, {"red"}}, {-1, {}}, {3, {}}};
    for (const Case& c : cases) {
        std::vector<std::string> log;
        auto alert = CallbackAlertView::alertWithTitle("t", std::nullopt);
        alert->addButtonWithTitle("gray", [&] { log.push_back("gray"); });
        alert->setCancelButtonWithTitle("black");
        alert->setDestructiveButtonWithTitle("red", [&] { log.push_back("red"); });
        show(alert);
        // Index 0 goes out animated and the others at once, so both ways are covered; the 0.6
        // seconds that follow are enough for either.
        alert->dismissWithClickedButtonIndex(c.index, c.index == 0);
        clock.advance(0.6);
        EXPECT_EQ(log, c.log) << c.index;
        EXPECT_FALSE(alert->view()) << c.index;
        EXPECT_TRUE(AlertBackdrop::sharedInstance()->isHidden()) << c.index;
    }
}

TEST_F(BlockAlerts, ThePromptFiltersWhatIsTyped)
{
    struct Case {
        // 0 means the row doesn't call setMaxLength, while -1 is passed on and sets no limit: 24
        // characters plus 4 more are accepted.
        long maxLength;
        const char* allowed; // null: anything
        const char* text;
        // Start and length of the replaced part. What counts is the length afterwards: 5 - 2 + 2 =
        // 5 fits a limit of 5, and 5 - 2 + 3 = 6 does not. A replacement that breaks a rule is
        // refused whole, not cut to fit.
        fd::text::Range range;
        const char* replacement;
        bool accepted;
    };
    const Case cases[] = {
        {5, nullptr, "abcd", {4, 0}, "e", true},      {5, nullptr, "abcde", {5, 0}, "f", false},
        {5, nullptr, "abcd", {4, 0}, "ef", false},    {5, nullptr, "abcde", {0, 2}, "xy", true},
        {5, nullptr, "abcde", {0, 2}, "xyz", false},  {5, nullptr, "汉字", {2, 0}, "😀", true}, // 2 + 2 UTF-16 units
        {5, nullptr, "汉字ab", {4, 0}, "😀", false},   {-1, nullptr, "a very long text already", {0, 0}, "more", true},
        {0, "0123456789", "12", {2, 0}, "345", true}, {0, "0123456789", "12", {2, 0}, "3a5", false},
        {0, "0123456789", "12", {0, 2}, "", true},    {3, "0123456789", "12", {2, 0}, "34", false},
    };
    for (const Case& c : cases) {
        auto prompt = CallbackTextPromptAlertView::promptWithTitle("t", std::nullopt, std::string(c.text));
        // Each row sets a limit, a character set or both. The prompt after the loop has neither,
        // and its field has no delegate.
        if (c.maxLength)
            prompt->setMaxLength(c.maxLength);
        if (c.allowed)
            prompt->setAllowableCharacters(c.allowed);
        // The cast gives the pointer to the prompt's delegate base, which is the type the field
        // holds.
        EXPECT_EQ(prompt->textField()->delegate(), static_cast<UITextFieldDelegate*>(prompt.get()));
        // Asks the rule directly and changes nothing in the field, so the prompt need not be
        // shown.
        EXPECT_EQ(prompt->shouldChangeCharactersInRange(*prompt->textField(), c.range, c.replacement), c.accepted)
            << c.text << " + " << c.replacement;
    }
    // Without a block, nothing listens to the field.
    EXPECT_EQ(CallbackTextPromptAlertView::promptWithTitle("t", std::nullopt, std::nullopt)->textField()->delegate(),
              nullptr);
}

TEST_F(BlockAlerts, ThePromptRisesAboveTheKeyboardAndAnswersReturn)
{
    int returns = 0;
    fd::Ref<UITextField> field;
    auto prompt = CallbackTextPromptAlertView::promptWithTitle("Title", "A message that wraps onto a second line here",
                                                               &field, [&](CallbackTextPromptAlertView& p) {
                                                                   ++returns;
                                                                   p.dismissWithClickedButtonIndex(0, false);
                                                                   return true;
                                                               });
    prompt->setMaxLength(4);
    prompt->addButtonWithTitle("OK");
    prompt->setCancelButtonWithTitle("Cancel");
    ASSERT_EQ(field, prompt->textField());
    show(prompt);
    EXPECT_TRUE(field->isFirstResponder());
    // The card has landed after the helper's 0.6 seconds; this second lets the keyboard come up
    // and the card move above it.
    clock.advance(1);
    ASSERT_TRUE(UIKeyboard::isVisible());
    // The keyboard takes the lowest 216 points, so the card's bottom rests at 352.
    EXPECT_NEAR(prompt->view()->frame().maxY(), 568 - 216, 1e-9);

    ASSERT_TRUE(driver.type("123456"));
    // The typing arrives in pieces: 1 to 4 fit and the rest is refused. Six characters in one
    // insertion would be refused whole and leave the field empty.
    EXPECT_EQ(field->text(), "1234");
    // The clear button always shows and empties the field by a tap.
    EXPECT_EQ(field->clearButtonMode(), UITextFieldViewMode::Always);
    ASSERT_TRUE(field->clearButton());
    ASSERT_TRUE(driver.tap(*field->clearButton()));
    // Emptying also frees the room under the limit of 4, so the "12" that follows is accepted.
    EXPECT_EQ(field->text(), "");
    ASSERT_TRUE(driver.type("12"));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(returns, 1);
    EXPECT_FALSE(prompt->view());
}

TEST_F(BlockAlerts, APromptWithALongMessageStaysAboveTheKeyboard)
{
    fd::Ref<UITextField> field;
    auto prompt = CallbackTextPromptAlertView::promptWithTitle("Title", longMessage(), &field);
    prompt->addButtonWithTitle("OK");
    show(prompt);
    clock.advance(1);
    ASSERT_TRUE(UIKeyboard::isVisible());
    const Rect card = prompt->view()->frame();
    // The card fills the space from 20 to 352, 332 points, instead of the 528 an alert without a
    // keyboard can have. The field and the button stay in view and only the message gives way.
    EXPECT_EQ(card.minY(), 20);
    EXPECT_EQ(card.maxY(), 568 - 216);
    EXPECT_TRUE(withinScreen(*field));
    EXPECT_LE(onScreen(button(*prompt, 1)).maxY(), 568 - 216);
    ASSERT_TRUE(driver.type("ok"));
    EXPECT_EQ(field->text(), "Ok");
    ASSERT_TRUE(driver.tap(button(*prompt, 1)));
    driver.advance(0.6);
    EXPECT_FALSE(prompt->view());
}

// The prompt's field capitalises each word as it is typed.
TEST_F(BlockAlerts, ThePromptCapitalisesEachWordTyped)
{
    fd::Ref<UITextField> field;
    auto prompt = CallbackTextPromptAlertView::promptWithTitle("Name", std::nullopt, &field);
    prompt->addButtonWithTitle("OK");
    show(prompt);
    clock.advance(1);
    ASSERT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(driver.type("hi you"));
    EXPECT_EQ(field->text(), "Hi You");
    // The leading space ends "You", so "and" counts as a new word. The é shows that capitalising
    // is not limited to ASCII.
    ASSERT_TRUE(driver.type(" and élan"));
    EXPECT_EQ(field->text(), "Hi You And Élan");
}

// The on-screen keyboard stands above the prompt's dimming: its keys type
// into the prompt.
TEST_F(BlockAlerts, ThePromptTakesTheOnScreenKeyboardsKeys)
{
    fd::Ref<UITextField> field;
    auto prompt = CallbackTextPromptAlertView::promptWithTitle("Name", std::nullopt, &field);
    prompt->addButtonWithTitle("OK");
    show(prompt);
    clock.advance(1);
    ASSERT_TRUE(field->isFirstResponder());
    // The keys are found by their lower-case labels, though the field receives capitals at the
    // start of each word.
    for (const char* key : {"o", "k", "space", "g", "o"})
        ASSERT_TRUE(driver.tap(testing::Finder::label(key))) << key;
    EXPECT_EQ(field->text(), "Ok Go");
}

TEST_F(BlockAlerts, AScenarioTapsThroughTwoAlerts)
{
    std::vector<std::string> log;
    auto first = CallbackAlertView::alertWithTitle("第一个", std::nullopt);
    first->addButtonWithTitle("好", [&] { log.push_back("好"); });
    show(first);
    auto second = CallbackAlertView::alertWithTitle("第二个", std::nullopt);
    second->setCancelButtonWithTitle("取消");
    second->setDestructiveButtonWithTitle("删除", [&] { log.push_back("删除"); });
    show(second);
    std::ostringstream out;
    // Runs the steps of the file against the same driver and window as the test, so the blocks
    // above fill the log. The button titles here have to stay in step with that file.
    testing::ScenarioRunner runner(driver, out, home.path());
    auto ran = runner.runFile(TOV_SOURCE_DIR "/tests/widgets/scenarios/block-alert.txt");
    ASSERT_TRUE(ran) << ran.error().description();
    // The second card is on top and must be answered first, so its entry comes before the first
    // card's.
    EXPECT_EQ(log, (std::vector<std::string>{"删除", "好"}));
}

class BlockAlertPictures : public UIKitPictureTest {
protected:
    BlockAlertPictures()
    {
        window = showWindow();
        window->setBackgroundColor(Color::rgb(0.85, 0.9, 0.95));
    }
    ~BlockAlertPictures() override
    {
        // Still null if a test stopped before making its alert.
        if (alert)
            alert->dismissWithClickedButtonIndex(-1, false);
        drain();
    }
    Ref<UIWindow> window;
    // One reference is enough, as each test shows one card. It also holds a prompt, which derives
    // from the alert.
    fd::Ref<CallbackAlertView> alert;
};

TEST_F(BlockAlertPictures, AnAlertWithTheThreeButtonKinds)
{
    alert = CallbackAlertView::alertWithTitle("删除相册", "删除后照片无法恢复，确定要删除吗？");
    alert->addButtonWithTitle("保存");
    alert->setCancelButtonWithTitle("取消");
    alert->setDestructiveButtonWithTitle("删除");
    alert->setVignetteBackground(true);
    alert->show();
    // Long enough for the drop and the bounce to end, so the picture doesn't catch the card in
    // motion.
    driver.advance(1);
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/block-alert.png"));
}

TEST_F(BlockAlertPictures, APrompt)
{
    // The third argument is the text the field starts with, so the picture shows a filled field.
    alert = CallbackTextPromptAlertView::promptWithTitle("修改昵称", std::nullopt, std::string("小明"));
    alert->setCancelButtonWithTitle("取消");
    alert->addButtonWithTitle("确定");
    alert->show();
    // At rest above the keyboard.
    driver.advance(1.5);
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/block-prompt.png"));
}

} // namespace
} // namespace tov::ui
