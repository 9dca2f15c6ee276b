// The test driver and scenario files against a small screen.
#include "support/uikit/UIKitTestSupport.h"

#include "dispatch/OperationQueue.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UITextField.h"
#include "uikit/testing/ScenarioRunner.h"

#include <sstream>
#include <thread>

namespace tov::ui {
namespace {

using testing::Finder;

// Drives a small window of real controls through the test driver and through scenario text, and
// checks that both work the same way. The fixture lays out a title, an entry field, a send button
// and an echo label; tapping the button copies the field's text into the echo, so one label shows
// whether focus, typing and touch all worked. Steps report failure as a value with a message, and
// many tests compare that message word for word. Time comes from the fixture's virtual clock,
// which the tests on waiting and long presses depend on. Tree order matters throughout, because
// finders count matches by it.
class Driver : public UIKitTest {
protected:
    Driver()
    {
        window = showWindow();
        title = fd::make<UILabel>(Rect{{10, 30}, {300, 22}});
        title->setText("标题");
        field = fd::make<UITextField>(Rect{{10, 60}, {200, 30}});
        field->setPlaceholder("输入");
        field->setAccessibilityLabel("entry");
        send = fd::make<UIButton>(Rect{{220, 60}, {80, 30}});
        send->setTitle("发送", UIControlState::Normal);
        send->setTag(5);
        echo = fd::make<UILabel>(Rect{{10, 100}, {300, 22}});
        // The text is read when the tap arrives, not when the action is added, so the echo shows
        // whatever was typed by then.
        send->addAction([this](UIControl&, const UIEvent*) { echo->setText(field->text()); },
                        UIControlEvents::TouchUpInside);
        // The order here is the order of the tree. Counting UILabels gives the title 0, the
        // button's inner label 1 and the echo 2, and the tests below use those indexes.
        for (const Ref<UIView>& v : std::vector<Ref<UIView>>{title, field, send, echo})
            window->addSubview(v);
        drain();
    }

    Ref<UIWindow> window;
    Ref<UILabel> title, echo;
    Ref<UITextField> field;
    Ref<UIButton> send;
};

TEST_F(Driver, FindsVisibleViewsByTextLabelClassAndTag)
{
    // Finders return plain pointers, compared here with the views the fixture holds, so a match
    // means the very same object and not a lookalike.
    EXPECT_EQ(driver.find(Finder::text("标题")), title.get());
    EXPECT_EQ(driver.find(Finder::text("输入")), field.get()) << "an empty field shows its placeholder";
    EXPECT_EQ(driver.find(Finder::label("entry")), field.get());
    EXPECT_EQ(driver.find(Finder::withTag(5)), send.get());
    EXPECT_EQ(driver.find(Finder::text("发送")), send.get()) << "the button before its own label";
    // The button and the label inside it both answer to this text. A plain find takes the first,
    // the parent, which is the one that handles the tap.
    EXPECT_EQ(driver.findAll(Finder::text("发送")).size(), 2u);
    // The field and the button are both controls; the field was added earlier and so wins at index
    // 0.
    EXPECT_EQ(driver.find(Finder::className("UIControl")), field.get()) << "subclasses count";
    EXPECT_EQ(driver.find(Finder::className("UILabel", 1)), &send->titleLabel()) << "the second label in tree order";
    title->setHidden(true);
    EXPECT_EQ(driver.find(Finder::text("标题")), nullptr) << "hidden views are not found";
    EXPECT_EQ(Finder::className("UILabel", 1).describe(), "class UILabel [1]");
}

TEST_F(Driver, ActsThroughTheInputPath)
{
    // The tap has to come first: it gives the field the focus, and typing goes to whichever view
    // has it.
    ASSERT_TRUE(driver.tap(Finder::label("entry")));
    ASSERT_TRUE(driver.type("你好 tov"));
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    EXPECT_EQ(echo->text(), "你好 tov");
    // A step that finds nothing returns an error naming the finder, so the test goes on and can
    // read it.
    auto missing = driver.tap(Finder::text("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().localizedDescription(), "no visible view with text \"nothing\"");

    // The cover spans x 200 to 320 and y 50 to 100, the button x 220 to 300 and y 60 to 90. Added
    // last, it lies on top and hides the whole button.
    auto cover = fd::make<UIView>(Rect{{200, 50}, {120, 50}});
    window->addSubview(cover);
    drain();
    auto covered = driver.tap(*send);
    ASSERT_FALSE(covered);
    EXPECT_EQ(covered.error().localizedDescription(), "UIButton is covered by UIView");
    // Removed again because the long press at the end needs the button reachable.
    cover->removeFromSuperview();

    // Ending the edit takes the focus away, which leaves typing without a target.
    window->endEditing(true);
    EXPECT_FALSE(driver.type("x"));
    testing::UIDriver noClock;
    EXPECT_FALSE(noClock.longPress(Finder::text("发送"))) << "a long press needs virtual time";
    ASSERT_TRUE(driver.longPress(Finder::text("发送"), 0.8));
}

TEST_F(Driver, PrintsTheTreeAndRenders)
{
    title->setTag(3);
    title->setAccessibilityLabel("head");
    // The tree still lists a hidden view and marks it so, while finders skip it.
    echo->setHidden(true);
    const std::string tree = driver.tree();
    // Two spaces of indent per level, then class, frame, text, tag and label; a part that is not
    // set is left out. Frames are relative to the parent: the inner label of 15 by 19 is centred
    // in the 80 by 30 button, so x is (80 - 15) / 2 = 32.5 and y is (30 - 19) / 2 = 5.5.
    EXPECT_EQ(tree,
              "UIWindow (0,0,320,568)\n"
              "  UILabel (10,30,300,22) \"标题\" tag=3 label=\"head\"\n"
              "  UITextField (10,60,200,30) \"输入\" label=\"entry\"\n"
              "  UIButton (220,60,80,30) \"发送\" tag=5\n"
              "    UIImageView (32.5,15,0,0) hidden\n"
              "    UILabel (32.5,5.5,15,19) \"发送\"\n"
              "  UILabel (10,100,300,22) hidden\n");
    tov::testing::TempDir dir;
    ASSERT_TRUE(driver.renderPNG(dir.path() / "screen.png"));
    auto bytes = fd::readFile(dir.path() / "screen.png");
    ASSERT_TRUE(bytes);
    // Decoding the file proves that it holds a real image, which its mere existence would not. The
    // span borrows the bytes, so they must stay alive during the call.
    auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(image);
    // Two pixels to the point: 320 by 568 points give 640 by 1136.
    EXPECT_EQ((*image)->bitmap().width(), 640u);
    EXPECT_EQ((*image)->bitmap().height(), 1136u);
}

TEST_F(Driver, ScenarioFilesUseTheSameVerbs)
{
    std::ostringstream out;
    tov::testing::TempDir dir;
    testing::ScenarioRunner runner(driver, out, dir.path());
    // The typed text ends in d and a closing quote. Left puts the caret between the two and
    // backspace takes the d, leaving "quote" in quotes. The tap on tag 5 then copies this to the
    // echo, which is UILabel[2]. The png name is resolved against the directory given to the
    // runner, and the tree goes to its stream.
    const std::string script = R"(# type, send, check
tap label:"entry"
type "中文 \"quoted\""
key left
key backspace
return
tap tag:5
expect-text class:UILabel[2] "中文 \"quote\""
expect "发送"
expect-missing "nothing"
wait 0.5
png shot.png
tree
)";
    auto ran = runner.run(script);
    ASSERT_TRUE(ran) << ran.error().localizedDescription();
    EXPECT_EQ(field->text(), "中文 \"quote\"") << "left, then the letter before the caret went";
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "shot.png"));
    EXPECT_NE(out.str().find("UIButton (220,60,80,30) \"发送\" tag=5"), std::string::npos);

    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"fly away", "line 1: unknown step: fly"},
        {"tap", "line 1: tap needs 1 argument(s)"},
        {"tap \"open", "line 1: unterminated quoted text"},
        {"tap class:UILabel[x]", "line 1: bad index in class:UILabel[x]"},
        // Tags and indexes are whole numbers that fit, never a double cut down.
        {"tap tag:7.9", "line 1: tag: needs a whole number, not 7.9"},
        {"tap tag:1e30", "line 1: tag: needs a whole number, not 1e30"},
        {"tap tag:nan", "line 1: tag: needs a whole number, not nan"},
        {"tap tag:99999999999", "line 1: tag: needs a whole number, not 99999999999"},
        {"tap \"发送\"[1e30]", "line 1: bad index in \"发送\"[1e30]"},
        {"tap \"发送\"[inf]", "line 1: bad index in \"发送\"[inf]"},
        {"tap \"发送\"[1.5]", "line 1: bad index in \"发送\"[1.5]"},
        {"tap \"发送\"[-1]", "line 1: bad index in \"发送\"[-1]"},
        {"swipe \"发送\" sideways", "line 1: swipe goes left, right, up or down"},
        {"expect \"gone\"", "line 1: expected a visible view with text \"gone\""},
        {"key f13", "line 1: unknown key: f13"},
        {"wait soon", "line 1: not a number: soon"},
        {"\n\nexpect-text \"标题\" \"x\"", "line 3: the view with text \"标题\" shows \"标题\""},
    };
    for (const Case& c : cases) {
        // The same runner serves all the cases: a failed run leaves it usable, and line numbers
        // start at 1 again with each run.
        auto failed = runner.run(c.line);
        ASSERT_FALSE(failed) << c.line;
        EXPECT_EQ(failed.error().localizedDescription(), c.error);
    }
}

// A script's wait lets the program's requests be answered first. However
// slowly the peer answers, no program time passes meanwhile: what the script
// sees after "wait 0.5" is half a second after what came before, on any
// machine. A reply that never comes lets the clock catch up at the bound, so
// that the request's own time-out answers it.
TEST_F(Driver, AWaitForRepliesStandsTheClockStillUntilTheyCome)
{
    tov::testing::LoopbackServer server;
    tov::testing::LoopbackServer::Script slow;
    slow.response = tov::testing::LoopbackServer::response(200, "ok");
    slow.pauseAfter = 1;
    // This sleep is real time, spent while the program's clock has to stay still.
    slow.beforeRest = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // The order of the pushes matters: the first request gets the slow script and the second the
    // silent one.
    server.push(slow);
    tov::testing::LoopbackServer::Script silent;
    silent.action = tov::testing::LoopbackServer::Action::Hang;
    server.push(silent);

    // Two flags, because a request that was never answered must not look like one that succeeded:
    // came says that the handler ran at all.
    struct Answer {
        bool came = false;
        bool timedOut = false;
    };
    // Inside this test the name hides the fixture's button. The handler keeps a reference to the
    // answer, so the answer has to outlive the request; both are locals here, and each request is
    // waited for before the test ends.
    auto send = [&](double timeout, Answer& answer) {
        net::URLRequest request(server.url("/"));
        request.setTimeoutInterval(timeout);
        return net::URLConnection::sendAsynchronousRequest(
            request, dispatch::OperationQueue::mainQueue(), [&answer](const fd::ErrorOr<net::URLReply>& reply) {
                answer.came = true;
                // The error is read only once the reply is known to have failed.
                answer.timedOut = !reply && net::isURLError(reply.error(), net::URLErrorCode::TimedOut);
            });
    };

    Answer first;
    const dispatch::Nanos before = dispatch::Clock::nowNanos();
    auto slowLoad = send(20, first);
    // The peer needs about 0.3 real seconds, far below both the request's 20 and the bound of 30,
    // so neither limit comes into play.
    auto answered = driver.waitForReplies(30);
    ASSERT_TRUE(answered) << answered.error().localizedDescription();
    EXPECT_TRUE(first.came);
    EXPECT_FALSE(first.timedOut);
    EXPECT_EQ(dispatch::Clock::nowNanos(), before) << "the clock stood while the reply was on its way";

    // Unanswered: at the bound the clock catches up and the time-out answers.
    Answer second;
    // The request's limit of 0.25 lies inside the bound of 0.5. When the clock jumps by the bound
    // it passes that limit, and the request ends with its own time-out.
    auto hungLoad = send(0.25, second);
    auto timedOut = driver.waitForReplies(0.5);
    ASSERT_TRUE(timedOut) << timedOut.error().localizedDescription();
    EXPECT_TRUE(second.came);
    EXPECT_TRUE(second.timedOut);
    // Half a second in nanoseconds. The starting point can be the one from before the first
    // request, since that wait moved no time.
    EXPECT_GE(dispatch::Clock::nowNanos() - before, 500'000'000);
}

// An input method's composition: the pre-edit shows in the field as marked
// text, each one in place of the last, and the commit takes its place. A
// long composition (well over the 32 bytes of a plain editing event) stays
// whole.
TEST_F(Driver, ComposesThroughAnInputMethodsPreeditThenCommit)
{
    ASSERT_TRUE(driver.tap(Finder::label("entry")));
    // Three characters of ordinary text in front, so that the marked range has to start at 3 and a
    // wrong start of 0 would show.
    ASSERT_TRUE(driver.type("通知："));
    const std::string sentence = "明天上午九点在学校礼堂召开家长会请准时参加";
    // 56 bytes here and 63 in the sentence above, whose 21 characters take three bytes each in
    // UTF-8.
    const std::string pinyin = "mingtianshangwujiudianzaixuexiaolitangzhaokaijiazhanghui";
    ASSERT_TRUE(driver.preedit("ming"));
    EXPECT_EQ(field->text(), "通知：ming");
    EXPECT_EQ(field->markedRange(), (fd::text::Range{3, 4}));
    ASSERT_TRUE(driver.preedit(pinyin));
    EXPECT_EQ(field->text(), "通知：" + pinyin) << "each pre-edit replaces the last";
    ASSERT_TRUE(driver.preedit(sentence));
    // Ranges are a start and a length in UTF-16 units, so the sentence counts 21 and not its 63
    // bytes.
    EXPECT_EQ(field->markedRange(), (fd::text::Range{3, fd::text::utf16Length(sentence)}));
    // The commit replaces the marked text. Were it added behind, the sentence would stand there
    // twice.
    ASSERT_TRUE(driver.commit(sentence));
    EXPECT_EQ(field->text(), "通知：" + sentence);
    EXPECT_FALSE(field->markedRange()) << "committed";

    // The same through a scenario file; an empty pre-edit drops a composition.
    std::ostringstream out;
    testing::ScenarioRunner runner(driver, out);
    // The empty pre-edit has to remove "jia" without a trace, or it would show up in the final
    // text. The quotes let a pre-edit contain a space, and the committed word lands behind the
    // sentence from the first half.
    auto ran = runner.run("preedit \"jia\"\npreedit \"\"\npreedit \"jia zhang\"\ncommit \"家长\"\n"
                          "expect-text label:\"entry\" \"通知：" + sentence + "家长\"\n");
    ASSERT_TRUE(ran) << ran.error().localizedDescription();
    EXPECT_FALSE(runner.run("preedit jia")) << "a quoted text is needed";
    // Left to the end, since with the focus gone no further composing could work.
    field->resignFirstResponder();
    EXPECT_FALSE(driver.preedit("x")) << "nothing takes text input";
}

} // namespace
} // namespace tov::ui
