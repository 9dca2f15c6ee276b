// The growing text input: heights between the minimum and maximum number of
// lines (fixed metrics: 17-point lines are 21.25 points), the delegate's
// order, return and delete handling typed through the driver; and the
// placeholder text view around editing; a golden picture of a grown input.
#include "support/uikit/UIKitTestSupport.h"

#include "support/graphics/GoldenImage.h"
#include "ui/ExpandingTextView.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/UIApplication.h"
#include "uikit/UILabel.h"

namespace tov {
namespace {

using ui::Rect;

class Events : public ExpandingTextViewDelegate {
public:
    std::vector<std::string> seen;
    std::optional<bool> takesReturn;
    bool mayBegin = true;
    bool expandingTextViewShouldBeginEditing(ExpandingTextView&) override
    {
        seen.push_back("should begin");
        return mayBegin;
    }
    void expandingTextViewDidBeginEditing(ExpandingTextView&) override { seen.push_back("did begin"); }
    void expandingTextViewDidChange(ExpandingTextView&) override { seen.push_back("change"); }
    void expandingTextViewWillChangeHeight(ExpandingTextView&, float h) override
    {
        seen.push_back("will " + std::to_string(static_cast<int>(h)));
    }
    void expandingTextViewDidChangeHeight(ExpandingTextView&, float h) override
    {
        seen.push_back("did " + std::to_string(static_cast<int>(h)));
    }
    std::optional<bool> expandingTextViewShouldReturn(ExpandingTextView&) override
    {
        seen.push_back("return");
        return takesReturn;
    }
};

class TextInputs : public ui::UIKitTest {
protected:
    TextInputs()
    {
        window = showWindow();
        view = fd::make<ExpandingTextView>(Rect{{10, 100}, {240, 40}}, ExpandingTextViewBackground::Image);
        view->setDelegate(events);
        window->addSubview(view);
        drain();
    }
    std::string lines(int n)
    {
        std::string text = "第1行";
        for (int i = 2; i <= n; ++i)
            text += "\n第" + std::to_string(i) + "行";
        return text;
    }

    fd::Ref<ui::UIWindow> window;
    fd::Ref<ExpandingTextView> view;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(TextInputs, NewViewHasMinimumHeightAndPlaceholder)
{
    view->setPlaceholder("说点什么...");
    EXPECT_EQ(view->minimumHeight(), 38); // one line and the 8-point margins, rounded up
    EXPECT_EQ(view->maximumHeight(), 271);
    EXPECT_EQ(view->maximumNumberOfLines(), 13);
    EXPECT_EQ(view->minimumNumberOfLines(), 1);
    EXPECT_EQ(view->frame(), (Rect{{10, 100}, {240, 38}}));
    EXPECT_EQ(view->internalTextView().frame(), (Rect{{0, 0}, {236, 30}}));
    EXPECT_EQ(view->placeholderLabel().alpha(), 1);
    EXPECT_EQ(view->placeholderLabel().text(), "说点什么...");
    EXPECT_EQ(view->internalTextView().contentInset().top, -4);
}

// The height follows the lines, from the minimum to the maximum, for the
// default 13 lines and for 4.
TEST_F(TextInputs, HeightsBetweenMinimumAndMaximum)
{
    view->setAnimateHeightChange(false);
    const struct {
        int maximumLines;
        int textLines;
        double height;
    } cases[] = {
        {13, 0, 38},   {13, 1, 38}, {13, 2, 59}, {13, 5, 123}, {13, 12, 271},
        {13, 20, 271}, {4, 1, 38},  {4, 3, 80},  {4, 6, 80},   {13, 0, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maximumLines) + " / " + std::to_string(c.textLines));
        if (view->maximumNumberOfLines() != c.maximumLines)
            view->setMaximumNumberOfLines(c.maximumLines);
        view->setText(c.textLines ? lines(c.textLines) : "");
        EXPECT_EQ(view->frame().height(), c.height);
        EXPECT_EQ(view->internalTextView().frame().height(), c.height - 8);
        EXPECT_EQ(view->textViewBackgroundImage().frame().height(), c.height - 8);
        EXPECT_EQ(view->placeholderLabel().alpha(), c.textLines ? 0 : 1);
    }
    EXPECT_EQ(view->maximumHeight(), 271);
}

// Will-change before the frame changes, did-change after it (at the end of
// the animation when animated), then the text change; a frame change makes
// the next text change report the height again.
TEST_F(TextInputs, DelegateOrder)
{
    view->setAnimateHeightChange(false);
    events->seen.clear();
    view->setText(lines(2));
    view->setText(lines(2));
    std::vector<std::string> expected{"will 59", "did 59", "change", "will 59", "did 59", "change"};
    EXPECT_EQ(events->seen, expected);

    view->setAnimateHeightChange(true);
    events->seen.clear();
    view->setText(lines(3));
    expected = {"will 80", "change"};
    EXPECT_EQ(events->seen, expected);
    EXPECT_EQ(view->frame().height(), 80) << "the model value changes at once";
    driver.advance(0.3);
    expected.push_back("did 80");
    EXPECT_EQ(events->seen, expected);

    events->seen.clear();
    view->clearText();
    driver.advance(0.3);
    expected = {"will 38", "change", "will 38", "change", "did 38", "did 38"};
    EXPECT_EQ(events->seen, expected);
    EXPECT_EQ(view->frame().height(), 38);
}

// Typed through the window: return goes to the delegate, which may take it;
// delete in an empty view does nothing.
TEST_F(TextInputs, ReturnAndDeleteTyped)
{
    view->setAnimateHeightChange(false);
    for (std::optional<bool> takes : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        view->setText({});
        events->takesReturn = takes;
        ASSERT_TRUE(driver.tap(view->internalTextView()));
        EXPECT_TRUE(view->internalTextView().isFirstResponder());
        events->seen.clear();
        ASSERT_TRUE(driver.type("ab"));
        ASSERT_TRUE(driver.pressReturn());
        EXPECT_EQ(view->text(), takes.value_or(false) ? "ab" : "ab\n");
        EXPECT_EQ(events->seen[events->seen.size() - (takes.value_or(false) ? 1 : 4)], "return");
        view->resignFirstResponder();
    }

    view->setText({});
    ASSERT_TRUE(driver.tap(view->internalTextView()));
    events->seen.clear();
    ASSERT_TRUE(driver.key(ui::KeyCommand::Backspace));
    EXPECT_EQ(view->text(), "");
    EXPECT_TRUE(events->seen.empty());
}

TEST_F(TextInputs, BeginEditingAsksAndMovesTheCaretToTheEnd)
{
    view->setText("你好 world");
    driver.advance(0.3); // touches wait for the height animation
    events->mayBegin = false;
    events->seen.clear();
    ASSERT_TRUE(driver.tap(view->internalTextView()));
    EXPECT_FALSE(view->internalTextView().isFirstResponder());
    EXPECT_EQ(events->seen, std::vector<std::string>{"should begin"});

    events->mayBegin = true;
    view->setSelectedRange({0, 0});
    ASSERT_TRUE(view->becomeFirstResponder());
    EXPECT_EQ(view->selectedRange().location, 8u);
    EXPECT_EQ(view->selectedRange().length, 0u);
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_FALSE(view->internalTextView().isFirstResponder());
}

// The detectors are the inner view's: a link in a view that is not editable opens on a tap.
TEST_F(TextInputs, DataDetectorsAreTheInnerViews)
{
    std::vector<std::string> opened;
    ui::UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_EQ(view->dataDetectorTypes(), ui::UIDataDetectorTypes::None);
    view->setText("http://tov.example/a");
    view->setEditable(false);
    view->setDataDetectorTypes(ui::UIDataDetectorTypes::Link);
    EXPECT_EQ(view->internalTextView().dataDetectorTypes(), ui::UIDataDetectorTypes::Link);
    driver.advance(0.3); // touches wait for the height animation
    const ui::Rect inner = view->internalTextView().convertRectToView(view->internalTextView().bounds(), nullptr);
    ASSERT_TRUE(driver.tapAt({inner.minX() + 20, inner.midY()}));
    EXPECT_EQ(opened, std::vector<std::string>{"http://tov.example/a"});
    ui::UIApplication::sharedApplication().setURLOpener(nullptr);
}

class PlaceholderTexts : public ui::UIKitTest {
protected:
    PlaceholderTexts()
    {
        window = showWindow();
        view = fd::make<PlaceholderTextView>(Rect{{10, 100}, {300, 120}});
        window->addSubview(view);
        view->setPlaceholder("请输入反馈内容");
        drain();
    }
    fd::Ref<ui::UIWindow> window;
    fd::Ref<PlaceholderTextView> view;
};

TEST_F(PlaceholderTexts, EmptyShowsThePlaceholderInLightGrey)
{
    const ui::Color lightGrey = ui::Color::grey(2.0 / 3.0);
    for (const char* empty : {"", "x"}) {
        view->setText(empty);
        view->setText("");
        EXPECT_TRUE(view->showsPlaceholder());
        EXPECT_EQ(view->text(), "");
        EXPECT_EQ(view->realText(), "请输入反馈内容");
        EXPECT_EQ(view->textColor(), lightGrey);
    }
    view->setTextColor(ui::Color::rgb(1, 0, 0));
    EXPECT_EQ(view->textColor(), lightGrey) << "the placeholder stays grey";
    EXPECT_EQ(view->realTextColor(), ui::Color::rgb(1, 0, 0));
    view->setPlaceholder("写点什么");
    EXPECT_EQ(view->realText(), "写点什么");
    view->setText("已写的内容");
    EXPECT_EQ(view->text(), "已写的内容");
    EXPECT_EQ(view->textColor(), ui::Color::rgb(1, 0, 0));
}

// Code that holds it as a text view reads and sets the user's text, never the placeholder.
TEST_F(PlaceholderTexts, AsATextViewItAnswersTheUsersText)
{
    ui::UITextView& asTextView = *view;
    EXPECT_EQ(asTextView.text(), "") << "the placeholder is not the user's text";
    asTextView.setTextColor(ui::Color::rgb(1, 0, 0));
    EXPECT_EQ(view->textColor(), ui::Color::grey(2.0 / 3.0)) << "the placeholder stays grey";
    asTextView.setText("已写的内容");
    EXPECT_FALSE(view->showsPlaceholder());
    EXPECT_EQ(asTextView.text(), "已写的内容");
    EXPECT_EQ(view->textColor(), ui::Color::rgb(1, 0, 0));
    asTextView.setText("");
    EXPECT_TRUE(view->showsPlaceholder());
    EXPECT_EQ(asTextView.text(), "");
    EXPECT_EQ(view->realText(), "请输入反馈内容");
}

// A placeholder is never a link; the typed text is.
TEST_F(PlaceholderTexts, OnlyTheTextHoldsDetectedData)
{
    view->setPlaceholder("见 http://tov.example");
    view->setEditable(false);
    view->setDataDetectorTypes(ui::UIDataDetectorTypes::Link);
    EXPECT_TRUE(view->showsPlaceholder());
    EXPECT_TRUE(view->detectedData().empty());
    view->setText("见 http://tov.example/a");
    ASSERT_EQ(view->detectedData().size(), 1u);
    EXPECT_EQ(view->detectedData()[0].url, "http://tov.example/a");
}

// Editing begins on a tap: the placeholder goes and typing shows in the
// real colour; ending empty brings the placeholder back. Typed text equal
// to the placeholder is still the user's text.
TEST_F(PlaceholderTexts, AroundEditing)
{
    view->setTextColor(ui::Color::rgb(1, 0, 0));
    ASSERT_TRUE(driver.tap(*view));
    EXPECT_FALSE(view->showsPlaceholder());
    EXPECT_EQ(view->realText(), "");
    ASSERT_TRUE(driver.type("请输入反馈内容"));
    EXPECT_EQ(view->textColor(), ui::Color::rgb(1, 0, 0));
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_EQ(view->text(), "请输入反馈内容");
    EXPECT_FALSE(view->showsPlaceholder());

    view->setText({});
    ASSERT_TRUE(driver.tap(*view));
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_TRUE(view->showsPlaceholder());
    EXPECT_EQ(view->text(), "");
}

// What a grown input looks like (real fonts): an empty one with its
// placeholder above one holding three lines, on a grey bar.
class TextInputGolden : public ui::UIKitPictureTest {};

TEST_F(TextInputGolden, ExpandingTextView)
{
    auto window = showWindow();
    auto bar = fd::make<ui::UIView>(Rect{{0, 0}, {320, 200}});
    bar->setBackgroundColor(ui::Color::hex(0xEBEBEB));
    window->addSubview(bar);
    auto empty = fd::make<ExpandingTextView>(Rect{{10, 10}, {300, 40}}, ExpandingTextViewBackground::Image);
    empty->setPlaceholder("说点什么...");
    bar->addSubview(empty);
    auto grown = fd::make<ExpandingTextView>(Rect{{10, 60}, {300, 40}}, ExpandingTextViewBackground::Image);
    grown->setText("明天上午九点开家长会，\n请各位家长准时参加。\nThanks!");
    bar->addSubview(grown);
    driver.advance(0.5);
    EXPECT_GT(grown->frame().height(), empty->frame().height());
    EXPECT_TRUE(tov::testing::matchesGolden(*bar->snapshotImage(), "ui/golden/expanding-text-view.png"));
}

} // namespace
} // namespace tov
