// The alert's box: title, message, then the buttons side by side or stacked;
// a box taller than the screen scrolls its text.
#include "uikit/UIAlertView.h"

#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// Fills in what the base panel leaves to an alert: the layout of the box and the reports to a
// delegate. The constructor stores the texts and adds the buttons, and show() hands over to the
// base's present(). layoutPanel moves one running height, y, down the box, and sets the box's own
// frame last, once that height is known. The other overrides look up the weakly held delegate on
// each call and do nothing when it has gone.
constexpr double kAlertWidth = 270;
constexpr double kAlertPadding = 16;
constexpr double kAlertButtonHeight = 44;
// Kept clear above and below the box: the status bar's height.
constexpr double kAlertMargin = 20;

} // namespace

UIAlertView::UIAlertView(std::string title, std::string message, Weak<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : message_(std::move(message)), delegate_(std::move(delegate))
{
    setTitle(std::move(title));
    // The cancel button goes in before the others, which gives it index 0; firstOtherButtonIndex
    // counts on that.
    if (cancelButtonTitle)
        setCancelButtonIndex(addButtonWithTitle(std::move(*cancelButtonTitle)));
    for (std::string& other : otherButtonTitles)
        addButtonWithTitle(std::move(other));
}

int UIAlertView::firstOtherButtonIndex() const
{
    // With only a cancel button, first is 1 and the count is 1, so the answer is -1.
    const int first = cancelButtonIndex() == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

void UIAlertView::show()
{
    present();
}

void UIAlertView::layoutPanel(std::vector<Ref<UIButton>>& buttons)
{
    setBackgroundColor(Color::grey(0.97));
    layer().setCornerRadius(7);
    setClipsToBounds(true);
    double y = kAlertPadding;
    const double textWidth = kAlertWidth - 2 * kAlertPadding;
    const auto addLabel = [&](const std::string& text, const gfx::Font& font) {
        if (text.empty())
            return;
        auto label = fd::make<UILabel>(Rect{});
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(gfx::TextAlignment::Center);
        const Size size = label->sizeThatFits({textWidth, 0});
        label->setFrame({{kAlertPadding, y}, {textWidth, size.height}});
        addSubview(label);
        y += size.height + 4;
    };
    addLabel(title(), gfx::Font::boldSystemFont(17));
    addLabel(message(), gfx::Font::systemFont(14));
    const double textEnd = y;
    // Each label left a gap of 4 below it, so adding 12 makes the space above the buttons 16
    // again.
    y += kAlertPadding - 4;
    if (buttons.size() == 2) {
        const double half = kAlertWidth / 2;
        buttons[0]->setFrame({{0, y}, {half, kAlertButtonHeight}});
        buttons[1]->setFrame({{half, y}, {half, kAlertButtonHeight}});
        y += kAlertButtonHeight;
    } else {
        for (const Ref<UIButton>& b : buttons) {
            b->setFrame({{0, y}, {kAlertWidth, kAlertButtonHeight}});
            y += kAlertButtonHeight;
        }
    }
    const Rect screen = UIScreen::mainScreen().bounds();
    // On a screen 480 high the box may take 440; content of 500 gives an excess of 60 and a height
    // of 440.
    const double excess = std::max(0.0, y - (screen.height() - 2 * kAlertMargin));
    const double height = y - excess;
    setFrame({{(screen.width() - kAlertWidth) / 2, std::round((screen.height() - height) / 2)}, {kAlertWidth, height}});
    // The text scrolls alone only if at least 44 points of it stay visible: with an excess of 60,
    // textEnd must be 120 or more.
    if (excess > 0) {
        // The text scrolls; when it cannot give up that much, the buttons scroll with it.
        const bool textScrolls = textEnd - kAlertPadding - excess >= kAlertButtonHeight;
        scrollBand(*this, kAlertPadding, textScrolls ? textEnd : y, excess);
    }
}

void UIAlertView::clicked(int index)
{
    if (UIAlertViewDelegate* d = delegate())
        d->clickedButtonAtIndex(*this, index);
}

void UIAlertView::willDismiss(int index)
{
    if (UIAlertViewDelegate* d = delegate())
        d->willDismissWithButtonIndex(*this, index);
}

void UIAlertView::didDismiss(int index)
{
    if (UIAlertViewDelegate* d = delegate())
        d->didDismissWithButtonIndex(*this, index);
}

void UIAlertView::willPresent()
{
    if (UIAlertViewDelegate* d = delegate())
        d->willPresentAlertView(*this);
}

} // namespace tov::ui
