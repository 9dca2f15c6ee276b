// The text field's clear button: shown by its mode while there is text, it
// asks the delegate and empties the field as an edit; what a search field
// with it looks like.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/graphics/GoldenImage.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UITextField.h"

namespace tov::ui {
namespace {

// Counts the questions and answers with a flag the test can flip, so one delegate can refuse the
// first tap and allow the next.
class ClearDelegate : public UITextFieldDelegate {
public:
    bool textFieldShouldClear(UITextField&) override
    {
        ++asked;
        return allow;
    }
    int asked = 0;
    bool allow = true;
};

class TextFieldClear : public UIKitTest {
protected:
    Ref<UITextField> addField(UITextFieldViewMode mode)
    {
        auto field = fd::make<UITextField>(Rect{{10, 10}, {200, 30}});
        field->setClearButtonMode(mode);
        window->addSubview(field);
        drain();
        return field;
    }
    bool clearShown(UITextField& field)
    {
        drain();
        return field.clearButton() && !field.clearButton()->isHidden();
    }

    Ref<UIWindow> window = showWindow();
};

TEST_F(TextFieldClear, ShownByItsModeWhileThereIsText)
{
    // The three states are checked in this order on one field: editing while empty, editing with
    // text, then text without editing. The first is false in every row, so even Always hides the
    // button over an empty field.
    struct Case {
        UITextFieldViewMode mode;
        bool emptyEditing, editing, notEditing;
    };
    const Case cases[] = {
        {UITextFieldViewMode::Never, false, false, false},
        {UITextFieldViewMode::WhileEditing, false, true, false},
        {UITextFieldViewMode::UnlessEditing, false, false, true},
        {UITextFieldViewMode::Always, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto field = addField(c.mode);
        ASSERT_TRUE(driver.tap(*field));
        EXPECT_EQ(clearShown(*field), c.emptyEditing);
        ASSERT_TRUE(driver.type("搜索"));
        EXPECT_EQ(clearShown(*field), c.editing);
        // With the button shown, the 200 wide field leaves at most 200 - 19 - 5 = 176 for text;
        // without it the text may use the full 200.
        const double textWidth = field->textRectForBounds(field->bounds()).width();
        EXPECT_LE(textWidth, c.editing ? 200 - 19 - 5 : 200) << "the text stops before the button";
        // Editing ends but the text stays, which is what tells WhileEditing from UnlessEditing.
        EXPECT_TRUE(field->resignFirstResponder());
        EXPECT_EQ(clearShown(*field), c.notEditing);
        field->removeFromSuperview();
    }
}

TEST_F(TextFieldClear, ATapAsksTheDelegateThenEmptiesTheField)
{
    auto field = addField(UITextFieldViewMode::WhileEditing);
    auto delegate = std::make_shared<ClearDelegate>();
    field->setDelegate(delegate);
    std::vector<std::string> changes;
    // The handler refers to changes and field, and the subscription is declared after both, so it
    // is destroyed before them.
    fd::Subscription changed = fd::NotificationCenter::defaultCenter().subscribe(
        kUITextFieldTextDidChangeNotification, fd::Value(), [&](const fd::Notification&) { changes.push_back(field->text()); });
    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.type("家长会"));
    // Forgets what typing recorded, so the list compared below can hold nothing but what the two
    // taps caused.
    changes.clear();
    ASSERT_TRUE(clearShown(*field));

    // The refused tap still counts as a question. Its silence is checked later: changes ends with
    // a single empty string, so this tap added nothing.
    delegate->allow = false;
    ASSERT_TRUE(driver.tap(*field->clearButton()));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(field->text(), "家长会") << "refused";

    delegate->allow = true;
    ASSERT_TRUE(driver.tap(*field->clearButton()));
    EXPECT_EQ(delegate->asked, 2);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(changes, std::vector<std::string>{""}) << "an edit the screen hears of";
    EXPECT_TRUE(field->isFirstResponder()) << "editing goes on";
    EXPECT_FALSE(clearShown(*field)) << "nothing left to clear";
}

TEST_F(TextFieldClear, ItsPictureIsDrawnOnceForEveryField)
{
    auto first = addField(UITextFieldViewMode::Always);
    // Read once the first field has its button, so a picture drawn for the second would raise the
    // count.
    const auto made = NamedImages::madeCount();
    auto second = addField(UITextFieldViewMode::Always);
    EXPECT_EQ(NamedImages::madeCount(), made);
    EXPECT_EQ(first->clearButton()->currentImage(), second->clearButton()->currentImage());
}

// Derives from UIKitPictureTest, so it has no window or helpers from TextFieldClear and its test
// sets up its own.
class TextFieldClearGolden : public UIKitPictureTest {};

TEST_F(TextFieldClearGolden, ASearchFieldWithText)
{
    auto window = showWindow();
    auto bar = fd::make<UIView>(Rect{{0, 0}, {320, 44}});
    bar->setBackgroundColor(Color::hex(0xC9C9CE));
    window->addSubview(bar);
    auto field = fd::make<UITextField>(Rect{{8, 7}, {304, 30}});
    field->setBorderStyle(UITextBorderStyle::RoundedRect);
    field->setBackgroundColor(Color::white());
    field->setClearButtonMode(UITextFieldViewMode::WhileEditing);
    field->setPlaceholder("搜索");
    bar->addSubview(field);
    drain();
    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.type("王老师"));
    driver.advance(0.5);
    EXPECT_TRUE(tov::testing::matchesGolden(*bar->snapshotImage(), "platform/uikit/golden/text-field-clear.png"));
}

} // namespace
} // namespace tov::ui
