// Showing, tapping and dismissing alert panels.
#include "uikit/UIAlertPanel.h"

#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

#include <algorithm>

namespace tov::ui {

namespace {

// Shown panels are kept alive here: callers make them, show them and let go.
std::vector<Ref<UIAlertPanel>>& panelsShown()
{
    // Kept in the order of showing, so the newest panel is last.
    static std::vector<Ref<UIAlertPanel>> shown;
    return shown;
}

} // namespace

UIAlertPanel::UIAlertPanel() = default;

UIAlertPanel::~UIAlertPanel() = default;

void UIAlertPanel::setTitle(std::string title)
{
    title_ = std::move(title);
}

int UIAlertPanel::addButtonWithTitle(std::string title)
{
    titles_.push_back(std::move(title));
    return numberOfButtons() - 1;
}

std::string UIAlertPanel::buttonTitleAtIndex(int index) const
{
    return index >= 0 && index < numberOfButtons() ? titles_[static_cast<std::size_t>(index)] : std::string();
}

UIButton* UIAlertPanel::buttonAtIndex(int index) const
{
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(index)].get()
                                                                     : nullptr;
}

bool UIAlertPanel::isCancelOrDestructive(int index) const
{
    return index == cancel_ || index == destructive_;
}

// Does nothing while the panel is already shown. willPresent() runs before the titles are read, so
// buttons added there still appear.
void UIAlertPanel::present()
{
    TOV_ASSERT_MAIN();
    if (window_)
        return;
    willPresent();
    window_ = fd::make<UIWindow>(UIScreen::mainScreen().bounds());
    window_->setWindowLevel(kUIWindowLevelAlert);
    window_->setBackgroundColor(Color::grey(0, 0.4));
    buttons_.clear();
    for (int i = 0; i < numberOfButtons(); ++i) {
        auto button = fd::make<UIButton>(Rect{}, UIButtonType::System);
        button->setTitle(titles_[static_cast<std::size_t>(i)], UIControlState::Normal);
        if (i == destructive_)
            button->setTitleColor(Color::rgb(1, 59 / 255.0, 48 / 255.0), UIControlState::Normal);
        if (i == cancel_)
            button->titleLabel().setFont(gfx::Font::boldSystemFont(17));
        // The panel holds its buttons and they hold their actions; a strong reference to the panel
        // would form a cycle that outlives dismissal.
        Weak<UIView> weak = ref();
        button->addAction(
            [weak, i](UIControl&, const UIEvent*) {
                if (auto self = std::static_pointer_cast<UIAlertPanel>(weak.lock()))
                    self->dismissWithClickedButtonIndex(i, true);
            },
            UIControlEvents::TouchUpInside);
        addSubview(button);
        buttons_.push_back(std::move(button));
    }
    // Runs after every button exists, so a subclass can size the panel from them, and before the
    // window becomes visible.
    layoutPanel(buttons_);
    window_->addSubview(ref());
    window_->setHidden(false);
    panelsShown().push_back(std::static_pointer_cast<UIAlertPanel>(ref()));
}

// The second argument is ignored: the panel goes at once either way.
void UIAlertPanel::dismissWithClickedButtonIndex(int index, bool)
{
    TOV_ASSERT_MAIN();
    // Leaving the superview and the shown list may drop the last other references; this one keeps
    // the object alive until didDismiss() returns.
    const Ref<UIView> keep = ref();
    clicked(index);
    // clicked() runs the delegate's code, which may already have taken the panel away, for
    // instance through dismissAll(). The remaining steps are then skipped.
    if (!window_)
        return;
    willDismiss(index);
    removeFromSuperview();
    window_->setHidden(true);
    window_.reset();
    auto& shown = panelsShown();
    // Out of the list and without a window before didDismiss(), so a delegate asking there finds
    // the panel gone and can show it again.
    shown.erase(std::remove(shown.begin(), shown.end(), keep), shown.end());
    didDismiss(index);
}

// The pointers are borrowed: they do not keep a panel alive once it is dismissed, so the list
// should not be stored.
std::vector<UIAlertPanel*> UIAlertPanel::shownPanels()
{
    std::vector<UIAlertPanel*> out;
    for (const Ref<UIAlertPanel>& p : panelsShown())
        out.push_back(p.get());
    return out;
}

void UIAlertPanel::dismissAll()
{
    // Moved to a local list that keeps each panel alive through the loop, while shownPanels()
    // already reports none.
    const std::vector<Ref<UIAlertPanel>> shown = std::move(panelsShown());
    panelsShown().clear();
    for (const Ref<UIAlertPanel>& p : shown) {
        p->removeFromSuperview();
        if (p->window_)
            p->window_->setHidden(true);
        p->window_.reset();
    }
}

} // namespace tov::ui
