// The sheet's column at the bottom of the screen.
#include "uikit/UIActionSheet.h"

#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

namespace tov::ui {

namespace {

constexpr double kSheetMargin = 8;
constexpr double kSheetButtonHeight = 44;

} // namespace

UIActionSheet::UIActionSheet(std::string title, Weak<UIActionSheetDelegate> delegate,
                             std::optional<std::string> cancelButtonTitle,
                             std::optional<std::string> destructiveButtonTitle,
                             std::vector<std::string> otherButtonTitles)
    : delegate_(std::move(delegate))
{
    setTitle(std::move(title));
    // The order of adding fixes the indices that the delegate receives. With a destructive button,
    // two others and a cancel button, they are 0, 1 and 2, and 3, and firstOther_ is 1. Indices of
    // absent kinds stay -1.
    if (destructiveButtonTitle)
        destructive_ = addButtonWithTitle(std::move(*destructiveButtonTitle));
    for (std::string& other : otherButtonTitles) {
        const int index = addButtonWithTitle(std::move(other));
        if (firstOther_ < 0)
            firstOther_ = index;
    }
    if (cancelButtonTitle)
        setCancelButtonIndex(addButtonWithTitle(std::move(*cancelButtonTitle)));
}

void UIActionSheet::showInView(UIView&)
{
    present();
}

// Stacks the title and buttons from the panel's top, with y as the next free position. Called by
// present() once the buttons are subviews.
void UIActionSheet::layoutPanel(std::vector<Ref<UIButton>>& buttons)
{
    const Rect screen = UIScreen::mainScreen().bounds();
    const double width = screen.width() - 2 * kSheetMargin;
    double y = 0;
    if (!title().empty()) {
        auto label = fd::make<UILabel>(Rect{});
        label->setText(title());
        label->setFont(gfx::Font::systemFont(13));
        label->setTextColor(Color::grey(0.56));
        label->setNumberOfLines(0);
        label->setTextAlignment(gfx::TextAlignment::Center);
        // The label is inset inside the panel: a screen 320 wide gives a panel of 304 and a label
        // of 288, whose wrapped height then sets where the buttons start.
        const Size size = label->sizeThatFits({width - 2 * kSheetMargin, 0});
        label->setFrame({{kSheetMargin, kSheetMargin}, {width - 2 * kSheetMargin, size.height}});
        label->setBackgroundColor(Color::grey(0.97));
        addSubview(label);
        y = size.height + 2 * kSheetMargin;
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        UIButton& b = *buttons[i];
        // The gap goes above the cancel button wherever it stands in the column; an index of -1
        // matches no button.
        if (static_cast<int>(i) == cancelButtonIndex())
            y += kSheetMargin;
        b.setBackgroundColor(Color::grey(0.97));
        b.setFrame({{0, y}, {width, kSheetButtonHeight}});
        y += kSheetButtonHeight;
    }
    // Set last because the height is known only now. Three buttons without a title, the last one
    // cancel, make 44 + 44 + 8 + 44 = 140; on a screen 480 high the panel's top is at 332.
    setFrame({{kSheetMargin, screen.height() - y - kSheetMargin}, {width, y}});
}

void UIActionSheet::clicked(int index)
{
    // Looked up at each call, since the sheet does not own its delegate; without one, the event is
    // dropped.
    if (UIActionSheetDelegate* d = delegate())
        d->clickedButtonAtIndex(*this, index);
}

void UIActionSheet::willDismiss(int index)
{
    if (UIActionSheetDelegate* d = delegate())
        d->willDismissWithButtonIndex(*this, index);
}

void UIActionSheet::didDismiss(int index)
{
    if (UIActionSheetDelegate* d = delegate())
        d->didDismissWithButtonIndex(*this, index);
}

} // namespace tov::ui
