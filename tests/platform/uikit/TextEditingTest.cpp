// Text fields and text views: editing in UTF-16 ranges, delegate vetoes,
// secure entry, return keys, input-method composition, first responders.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/NotificationCenter.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"

namespace tov::ui {
namespace {

using testing::Finder;

// One edit as it was offered to the delegate. The defaulted comparison lets a test compare a whole
// list of offers, in order, in one expectation.
struct Change {
    // Location and length in UTF-16 units, in the text as it stood before the edit. A length of 0
    // is an insertion, and an empty text with a length is a deletion.
    fd::text::Range range;
    std::string text;
    bool operator==(const Change&) const = default;
};

// A delegate that writes down what it is asked and answers from flags a test can flip in the
// middle of its run. What it records about an edit includes the refused ones, so a test can tell
// "not asked" from "asked and refused".
class FieldDelegate : public UITextFieldDelegate {
public:
    bool textFieldShouldBeginEditing(UITextField&) override { return allowBegin; }
    void textFieldDidBeginEditing(UITextField&) override { log.push_back("begin"); }
    bool textFieldShouldEndEditing(UITextField&) override { return allowEnd; }
    void textFieldDidEndEditing(UITextField&) override { log.push_back("end"); }
    // The offer is recorded before the answer is worked out, so a refused digit still appears in
    // the list. The text is judged as a whole: one ASCII digit anywhere in it refuses all of it. A
    // deletion brings an empty text, which holds no digit and passes.
    bool shouldChangeCharactersInRange(UITextField&, fd::text::Range range, std::string_view text) override
    {
        changes.push_back({range, std::string(text)});
        return text.find_first_of("0123456789") == std::string_view::npos;
    }
    // Logged before the answer, so a return that is refused leaves its entry too.
    bool textFieldShouldReturn(UITextField&) override
    {
        log.push_back("return");
        return allowReturn;
    }
    // With nothing set the delegate allows beginning, ending and return; a test turns off the one
    // it is about.
    bool allowBegin = true, allowEnd = true, allowReturn = true;
    std::vector<std::string> log;
    std::vector<Change> changes;
};

// Fixture for the field and text view tests: each test gets its own window, while the application
// object is the shared one, so what a test installs on the application has to be taken off again.
class TextEditing : public UIKitTest {
protected:
    // The placeholder matters beyond its looks: an empty field has no other text by which a finder
    // could locate it. Pass an empty one where the test taps the field object itself.
    Ref<UITextField> addField(const Rect& frame, const std::string& placeholder)
    {
        auto field = fd::make<UITextField>(frame);
        field->setPlaceholder(placeholder);
        window->addSubview(field);
        drain();
        return field;
    }

    UIApplication& app = UIApplication::sharedApplication();
    Ref<UIWindow> window = showWindow();
};

// Follows one typed string through the delegate, the notification and the control actions, then
// deletes part of it. The emoji takes two UTF-16 units, so offsets after it differ from a count of
// characters.
TEST_F(TextEditing, TypingGoesThroughTheDelegateInUtf16Ranges)
{
    auto field = addField({{10, 10}, {200, 30}}, "名字");
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    int notifications = 0, changedActions = 0, began = 0;
    // The observer counts into a local by reference while the default centre is shared, so the
    // token has to be removed before the test returns.
    const auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kUITextFieldTextDidChangeNotification, field, [&](const fd::Notification&) { ++notifications; });
    field->addAction([&](UIControl&, const UIEvent*) { ++changedActions; }, UIControlEvents::EditingChanged);
    field->addAction([&](UIControl&, const UIEvent*) { ++began; }, UIControlEvents::EditingDidBegin);

    ASSERT_TRUE(driver.tap(Finder::text("名字"))) << "found by its placeholder";
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(began, 1);
    ASSERT_TRUE(driver.type("a\xF0\x9F\x98\x80中1b"));
    EXPECT_EQ(field->text(), "a\xF0\x9F\x98\x80中b") << "the digit was refused";
    // The offsets add up as "a" 1, the emoji 2 and "中" 1, which puts the digit at 4. As it was
    // refused the caret stayed there, so "b" is offered at 4 again and leaves the caret at 5.
    EXPECT_EQ(delegate->changes, (std::vector<Change>{{{0, 0}, "a"},
                                                      {{1, 0}, "\xF0\x9F\x98\x80"},
                                                      {{3, 0}, "中"},
                                                      {{4, 0}, "1"},
                                                      {{4, 0}, "b"}}));
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{5, 0}));
    // Five offers but four changes: the refused digit neither posts the notification nor fires the
    // changed action.
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(changedActions, 4);

    delegate->changes.clear();
    // The caret goes from 5 to 4, between "中" and "b". The first backspace takes the unit at 3;
    // the second starts from 3 and has to take both units of the emoji, 1 and 2, or half a
    // surrogate pair would be left.
    ASSERT_TRUE(driver.key(KeyCommand::Left));
    ASSERT_TRUE(driver.key(KeyCommand::Backspace));
    ASSERT_TRUE(driver.key(KeyCommand::Backspace));
    EXPECT_EQ(delegate->changes, (std::vector<Change>{{{3, 1}, ""}, {{1, 2}, ""}})) << "a surrogate pair goes whole";
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{1, 0}));
    fd::NotificationCenter::defaultCenter().removeObserver(token);

    field->setText("program");
    // Setting the text moves the caret to its end, here 7, wherever it was before.
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{7, 0}));
    EXPECT_EQ(notifications, 6) << "text set by the program notifies nobody";
}

// Marked text stands in the field while it is being composed, but the delegate hears only of the
// text that is finally committed.
TEST_F(TextEditing, InputMethodCompositionIsCommittedAsOneChange)
{
    auto field = addField({{10, 10}, {200, 30}}, "");
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    ASSERT_TRUE(driver.tap(*field));
    app.markedText("zh", 2);
    // The second composition replaces the first instead of following it, so the field holds
    // "zhong" and not "zhzhong".
    app.markedText("zhong", 5);
    EXPECT_EQ(field->text(), "zhong");
    EXPECT_EQ(field->markedRange(), (fd::text::Range{0, 5}));
    EXPECT_TRUE(delegate->changes.empty()) << "the composition is not offered";
    app.textInput("中");
    EXPECT_EQ(field->text(), "中");
    EXPECT_FALSE(field->markedRange());
    // The commit replaces five marked units, yet the delegate is offered an insertion at 0 with
    // length 0: the range is counted as if the composition had not been there.
    EXPECT_EQ(delegate->changes, (std::vector<Change>{{{0, 0}, "中"}}));
    app.markedText("wen", 3);
    // "wen" goes away with the composition it belonged to, and the text committed earlier stays.
    app.markedText("", 0);
    EXPECT_EQ(field->text(), "中") << "an empty composition ends it";
}

// Word capitalisation upper-cases a key typed at the start of a word (the
// start of the text, or after a space or a line break), before the
// delegate sees it; the rest is kept as typed, and so is pasted text and
// what an input method commits.
TEST_F(TextEditing, WordCapitalisationUpperCasesEachWordAsItIsTyped)
{
    using Type = UITextAutocapitalizationType;
    auto field = addField({{10, 10}, {300, 30}}, "");
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    EXPECT_EQ(field->autocapitalizationType(), Type::None);
    ASSERT_TRUE(driver.tap(*field));
    // What is typed and what the field must then hold. An apostrophe or a hyphen does not start a
    // word, and capitals typed inside a word stay: in "uP" just the "u" is raised. The strings
    // hold no digits, since the delegate would refuse them.
    struct Case {
        Type type;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {Type::Words, "hello big world", "Hello Big World"},
        {Type::Words, "élan  über ñu", "Élan  Über Ñu"},
        {Type::Words, "o'neil smith-jones", "O'neil Smith-jones"},
        {Type::Words, "ALREADY uP", "ALREADY UP"},
        {Type::Words, "  two spaces", "  Two Spaces"},
        {Type::Words, "你好 world", "你好 World"},
        {Type::None, "hello world", "hello world"},
    };
    for (const Case& c : cases) {
        // One field serves all the cases, so it is emptied first; otherwise a case would start
        // behind the text of the one before, in the middle of a word.
        field->setText("");
        field->setAutocapitalizationType(c.type);
        ASSERT_TRUE(driver.type(c.typed));
        EXPECT_EQ(field->text(), c.shown) << c.typed;
    }

    field->setAutocapitalizationType(Type::Words);
    field->setText("ab cd");
    delegate->changes.clear();
    // Two steps left from the end at 5 put the caret at 3, right behind the space at 2, so the "x"
    // counts as the start of a word although "cd" follows it.
    ASSERT_TRUE(driver.key(KeyCommand::Left));
    ASSERT_TRUE(driver.key(KeyCommand::Left));
    ASSERT_TRUE(driver.type("x"));
    EXPECT_EQ(field->text(), "ab Xcd") << "after a space inside the text too";
    EXPECT_EQ(delegate->changes, (std::vector<Change>{{{3, 0}, "X"}})) << "the delegate sees the capital";

    // The field is emptied so that the paste lands at the start of the text, where a typed letter
    // would be raised. The lower-case result therefore shows that pasting is exempt; the commit
    // below is set up the same way.
    field->setText("");
    UIPasteboard::generalPasteboard().setString("pasted words");
    ASSERT_TRUE(driver.key(KeyCommand::Paste));
    EXPECT_EQ(field->text(), "pasted words");
    field->setText("");
    ASSERT_TRUE(driver.commit("some words"));
    EXPECT_EQ(field->text(), "some words") << "an input method's text as it commits it";
    field->setText("");
    app.markedText("a", 1);
    app.textInput("a");
    EXPECT_EQ(field->text(), "a") << "a key that ends a composition";
}

// No delegate is set here, so the digit in "pw1" is accepted. The stored text stays readable to
// the program while the displayed text has one bullet for each of its three characters.
TEST_F(TextEditing, SecureEntryShowsBulletsAndIsNeverCopied)
{
    auto field = addField({{10, 10}, {200, 30}}, "");
    field->setSecureTextEntry(true);
    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.type("pw1"));
    EXPECT_EQ(field->text(), "pw1");
    EXPECT_EQ(field->displayedText(), "\u2022\u2022\u2022");
    // A known value on the pasteboard makes a leak visible: had copy or cut written anything,
    // "before" would be gone.
    UIPasteboard::generalPasteboard().setString("before");
    ASSERT_TRUE(driver.key(KeyCommand::SelectAll));
    ASSERT_TRUE(driver.key(KeyCommand::Copy));
    ASSERT_TRUE(driver.key(KeyCommand::Cut));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "before");
    EXPECT_EQ(field->text(), "pw1") << "cut is refused too";
    // The refused cut left the whole text selected, so the paste replaces "pw1" instead of adding
    // to it.
    ASSERT_TRUE(driver.key(KeyCommand::Paste));
    EXPECT_EQ(field->text(), "before") << "pasting replaces the selection";

    // With secure entry off the same field cuts normally. Home and two steps right give the caret
    // 2; the range {0, 3} of "before" then cuts "bef" and leaves "ore".
    field->setSecureTextEntry(false);
    ASSERT_TRUE(driver.key(KeyCommand::Home));
    app.keyCommand(KeyCommand::Right);
    app.keyCommand(KeyCommand::Right);
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{2, 0}));
    field->setSelectedRange({0, 3});
    ASSERT_TRUE(driver.key(KeyCommand::Cut));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "bef");
    EXPECT_EQ(field->text(), "ore");
}

TEST_F(TextEditing, ReturnKeyAndEndingEdits)
{
    auto field = addField({{10, 10}, {200, 30}}, "a");
    auto other = addField({{10, 50}, {200, 30}}, "b");
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    field->setReturnKeyType(UIReturnKeyType::Send);
    EXPECT_EQ(field->returnKeyType(), UIReturnKeyType::Send);

    // A refused begin must not reach the begin callback either: the log checked further down has a
    // single "begin", from the second tap.
    delegate->allowBegin = false;
    ASSERT_TRUE(driver.tap(*field));
    EXPECT_FALSE(field->isFirstResponder()) << "the delegate kept it from editing";
    delegate->allowBegin = true;
    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_TRUE(field->isEditing()) << "return without a target for end-on-exit keeps editing";
    int exits = 0;
    field->addAction([&](UIControl&, const UIEvent*) { ++exits; }, UIControlEvents::EditingDidEndOnExit);
    // The delegate is asked before the action fires, so a refusal leaves the exit count at 0 and
    // the field still editing.
    delegate->allowReturn = false;
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(exits, 0);
    delegate->allowReturn = true;
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(field->isEditing()) << "end-on-exit dismisses";
    // Three returns were pressed and each asked the delegate: one without an exit action, one
    // refused, one allowed. The "end" comes last because the allowed one ended the editing.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"begin", "return", "return", "return", "end"}));

    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.tap(*other));
    EXPECT_TRUE(other->isFirstResponder()) << "the next field takes over";
    EXPECT_FALSE(field->isEditing());

    ASSERT_TRUE(driver.tap(*field));
    // Unforced, endEditing asks the delegate and reports the refusal as false; forced, it ends the
    // editing although the delegate still says no. The tap between them succeeds as a tap but does
    // not move the first responder.
    delegate->allowEnd = false;
    EXPECT_FALSE(window->endEditing(false)) << "the delegate refuses";
    EXPECT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(driver.tap(*other));
    EXPECT_TRUE(field->isFirstResponder()) << "nor can another field take over";
    EXPECT_TRUE(window->endEditing(true)) << "forced";
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(app.firstResponder(), nullptr);
    EXPECT_FALSE(driver.type("x")) << "nothing to type into";
}

TEST_F(TextEditing, ATapPlacesTheCaret)
{
    auto field = addField({{0, 100}, {300, 30}}, "");
    field->setText("abcdef");
    // The arithmetic takes 8.5 a character: 26.5 is one past the edge between the third and fourth
    // characters, so the nearest caret position is 3. The y of 115 is the middle of the field.
    app.touchDown({3 * 8.5 + 1, 115});
    app.touchUp({3 * 8.5 + 1, 115});
    drain();
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{3, 0}));
    auto pad = fd::make<UIView>(Rect{{0, 0}, {15, 30}});
    field->setLeftView(pad);
    field->setLeftViewMode(UITextFieldViewMode::Always);
    drain();
    EXPECT_EQ(field->textRectForBounds(field->bounds()).minX(), 15);
    EXPECT_FALSE(pad->isHidden());
    // The left view moves the text by its width of 15, so the tap must move as well: 15 + 42.5 + 1
    // = 58.5 lands just past the fifth character.
    app.touchDown({15 + 5 * 8.5 + 1, 115});
    app.touchUp({15 + 5 * 8.5 + 1, 115});
    drain();
    EXPECT_EQ(field->selectedRange(), (fd::text::Range{5, 0}));
}

// Stands for a view where return sends instead of breaking the line.
class ViewDelegate : public UITextViewDelegate {
public:
    bool shouldChangeTextInRange(UITextView&, fd::text::Range, std::string_view text) override
    {
        // An exact comparison: a lone line break is counted and refused, while a longer text that
        // contains one is let through.
        if (text == "\n") {
            ++sends;
            return false;
        }
        return true;
    }
    void textViewDidChange(UITextView&) override { ++changes; }
    int sends = 0, changes = 0;
};

TEST_F(TextEditing, TextViewsWrapScrollAndOfferLineBreaks)
{
    // 12 pt: 6 a character, lines of 15; 190 wide leaves 180 for text: 30 characters a line.
    auto view = fd::make<UITextView>(Rect{{0, 0}, {190, 60}});
    window->addSubview(view);
    drain();
    ASSERT_TRUE(driver.tap(*view));
    EXPECT_TRUE(view->isEditing());
    auto delegate = std::make_shared<ViewDelegate>();
    view->setDelegate(delegate);
    ASSERT_TRUE(driver.type(std::string(35, 'x')));
    EXPECT_EQ(delegate->changes, 35);
    // 35 characters at 30 a line wrap into 2 lines, and 16 is the top and bottom inset together:
    // 46 high.
    EXPECT_EQ(view->contentSize(), (Size{190, 2 * 15 + 16}));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_EQ(delegate->sends, 1) << "the line break was offered and refused";
    EXPECT_EQ(view->text().size(), 35u);
    // Without a delegate nothing refuses the line break any more, so return and the breaks in the
    // typed text go in.
    view->setDelegate({});
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(driver.type("a\nb\nc"));
    EXPECT_EQ(view->text(), std::string(35, 'x') + "\na\nb\nc");
    // Five lines: two of wrapped "x", then a, b and c, which makes 91. The view is 60 high, so
    // showing the caret on the last line takes an offset of 31.
    EXPECT_EQ(view->contentSize().height, 5 * 15 + 16);
    EXPECT_EQ(view->contentOffset(), (Point{0, 5 * 15 + 16 - 60})) << "scrolled to the caret";
    ASSERT_TRUE(driver.key(KeyCommand::Up));
    // The "x" fill 0 to 34, the first break is 35, and "b" is at 38. The caret was behind "c" at
    // 41, one character into its line, and keeps that column.
    EXPECT_EQ(view->selectedRange(), (fd::text::Range{39, 0})) << "one line up, after the b";

    // A line is 1.25 times the font size: 17.5 at 14 pt and 25 at 20 pt. With the insets of 16
    // that gives 33.5, rounded up to 34, and 41. The width asked for is returned as it is.
    EXPECT_EQ(UITextView::fittingSize(gfx::AttributedString("abc"), {100, 0}, gfx::Font()),
              (Size{100, 34})) << "14 pt by default: 17.5 and the insets, rounded up";
    EXPECT_EQ(UITextView::fittingSize(gfx::AttributedString(), {100, 0}, gfx::Font::systemFont(20)), (Size{100, 41}))
        << "no text: one line of the font";
    EXPECT_EQ(view->sizeThatFits({190, 0}).height, 5 * 15 + 16);
}

// What a text view's detectors find: web addresses and phone numbers, in
// UTF-16 ranges, each with what a tap opens; Chinese around them.
TEST(DataDetectors, FindAddressesAndNumbersInText)
{
    using T = UIDataDetectorTypes;
    struct Case {
        const char* text;
        T types;
        std::vector<DetectedData> found;
    };
    // Offsets count UTF-16 units, one for each Chinese character here, though the text is UTF-8:
    // in "电话13800000002" the number starts at 2. Six digits are too few for a number and sixteen
    // too many. The literal broken after \x81 keeps the following "a" from being read as part of
    // the hex escape.
    const Case cases[] = {
        {"见 http://tov.example/a?b=1。", T::Link, {{{2, 24}, "http://tov.example/a?b=1"}}},
        {"(https://tov.example).", T::All, {{{1, 19}, "https://tov.example"}}},
        {"官网www.tov.example，谢谢", T::Link, {{{2, 15}, "http://www.tov.example"}}},
        {"电话13800000002", T::PhoneNumber, {{{2, 11}, "tel:13800000002"}}},
        {"call +86-10-12345678 now", T::All, {{{5, 15}, "tel:+861012345678"}}},
        {"six 123456 only", T::All, {}},
        {"in a word abc13800000002", T::All, {}},
        {"sixteen 1234567890123456", T::All, {}},
        {"http:// alone", T::All, {}},
        {"links only 13800000002 http://a.b", T::Link, {{{23, 10}, "http://a.b"}}},
        {"numbers only http://a.b 13800000002", T::PhoneNumber, {{{24, 11}, "tel:13800000002"}}},
        {"none asked http://a.b", T::None, {}},
        // Letters of every script belong to the host, their punctuation and spaces end it.
        {"见www.例子.测试\u3000明天", T::Link, {{{1, 9}, "http://www.xn--fsqu00a.xn--0zwm56d"}}},
        {"no host form http://\xcc\x81"
         "a.cn",
         T::Link,
         {}},
        // Chinese written straight around links, numbers and dates: after the
        // host the prose is not the address's, nor is a bracket that closes the
        // sentence's; a date is no phone number, a number amid Chinese still is.
        {"请访问http://tov.example/a?id=3查看详情", T::All, {{{3, 25}, "http://tov.example/a?id=3"}}},
        {"链接(http://tov.example/x)里", T::All, {{{3, 20}, "http://tov.example/x"}}},
        {"见http://tov.example/a_(b)。", T::All, {{{1, 24}, "http://tov.example/a_(b)"}}},
        {"通知见http://tov.example/通知?id=3，请查看", T::Link, {{{3, 19}, "http://tov.example/"}}},
        {"学校网站http://例子.测试/首页。", T::Link, {{{4, 13}, "http://xn--fsqu00a.xn--0zwm56d/"}}},
        {"http://tov.example/班级（备注）", T::All, {{{0, 19}, "http://tov.example/"}}},
        {"请访问http://a.example/x查看http://b.example/y",
         T::Link,
         {{{3, 18}, "http://a.example/x"}, {{23, 18}, "http://b.example/y"}}},
        {"时间 2026-12-15 14:30", T::All, {}},
        {"日期2026/12/15，截止2026.1.5", T::All, {}},
        {"请拨打13800000002联系我", T::All, {{{3, 11}, "tel:13800000002"}}},
        {"2026-12-15请拨打010-12345678", T::All, {{{13, 12}, "tel:01012345678"}}},
        // A host label begun in Latin letters ends where Chinese begins, and the address with it.
        {"看http://example.com今天下午", T::All, {{{1, 18}, "http://example.com"}}},
        {"网站http://sina.com.cn新闻", T::All, {{{2, 18}, "http://sina.com.cn"}}},
        {"访问www.example.com有惊喜", T::All, {{{2, 15}, "http://www.example.com"}}},
        {"先www.a.com再http://b.com/c然后", T::All, {{{1, 9}, "http://www.a.com"}, {{11, 14}, "http://b.com/c"}}},
        // An international number written in groups is one number.
        {"电话+86 138 0013 8000", T::All, {{{2, 17}, "tel:+8613800138000"}}},
        // Ranges are no numbers; an extension is not dialled.
        {"2023-2024学年第一学期", T::All, {}},
        {"报名费3000-5000元", T::All, {}},
        {"分机0755-8765432-123", T::All, {{{2, 12}, "tel:07558765432"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detectData(c.text, c.types), c.found);
    }
}

// A text view that is not editable opens what its detectors find under a
// tap; an editable one takes the tap for editing.
TEST_F(TextEditing, ATapOnDetectedDataOpensIt)
{
    std::vector<std::string> opened;
    // Collects the addresses instead of opening them; returning true reports each as opened.
    app.setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // 12 pt: lines of 15 from y 8, the text 5 in from the left.
    auto view = fd::make<UITextView>(Rect{{0, 100}, {300, 80}});
    view->setText("http://tov.example/a\n13800000002\n文字");
    view->setEditable(false);
    window->addSubview(view);
    drain();
    EXPECT_EQ(view->dataDetectorTypes(), UIDataDetectorTypes::None);
    // The first line spans y 108 to 123, so 115 is inside it, and 130 and 145 fall in the second
    // and third. An x of 8 is 3 into the first character.
    ASSERT_TRUE(driver.tapAt({8, 115}));
    EXPECT_TRUE(opened.empty()) << "nothing detected by default";

    view->setDataDetectorTypes(UIDataDetectorTypes::Link | UIDataDetectorTypes::PhoneNumber);
    ASSERT_EQ(view->detectedData().size(), 1u) << "no dialler here: the number is no link";
    EXPECT_EQ(view->detectedData()[0].url, "http://tov.example/a");
    ASSERT_TRUE(driver.tapAt({8, 115}));
    ASSERT_TRUE(driver.tapAt({8, 130}));
    ASSERT_TRUE(driver.tapAt({8, 145}));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://tov.example/a"})) << "the number and plain text open nothing";

    view->setEditable(true);
    // Becoming editable drops what was detected, so the same tap that opened the address now
    // starts editing.
    EXPECT_TRUE(view->detectedData().empty());
    ASSERT_TRUE(driver.tapAt({8, 115}));
    EXPECT_TRUE(view->isEditing());
    EXPECT_EQ(opened.size(), 1u) << "an editable view edits";
    // The opener refers to a local list and the application outlives this test, so it is taken off
    // before the list goes.
    app.setURLOpener(nullptr);
}

} // namespace
} // namespace tov::ui
