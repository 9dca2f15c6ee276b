// A dark bar of 40 points that rises from the bottom edge of the key window
// with a title and an optional accessory (a spinner or an icon) on its
// left, shown until hidden or for a given time; it leaves the window after
// any hide.
#pragma once

#include "uikit/UIView.h"

#include <string>

namespace tov::ui {
class UILabel;
}

namespace tov {

class BarNotifier : public ui::UIView {
    TOV_UI_CLASS(BarNotifier, UIView)
public:
    static constexpr double kHeight = 40;
    static constexpr double kMoveDuration = 0.3;
    static constexpr double kFadeDuration = 0.5;

    // Just below the bottom of the screen, in the key window.
    explicit BarNotifier(std::string title);
    ~BarNotifier() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // Fades the label out, changes the text, fades it in.
    void setTitle(std::string title, bool animated);
    const fd::Ref<ui::UIView>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(fd::Ref<ui::UIView> view);
    void setAccessoryView(fd::Ref<ui::UIView> view, bool animated);
    ui::UILabel& label() const { return *txtLabel_; }

    // Rises by its height.
    void show();
    // Rises by twice its height, clear of the bottom edge, and hides itself `seconds` later.
    void showFor(double seconds);
    void hide();
    // Hides after `seconds`, on the calling queue.
    void hideIn(double seconds);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    void placeLabel(bool withAccessory);
    void place(ui::UIView& accessory) const;
    void move(double dy, bool removeAfter);
    // In the key window (the first window without one).
    void attach();

    fd::Ref<ui::UILabel> txtLabel_;
    fd::Ref<ui::UIView> accessoryView_;
    std::string title_;
};

} // namespace tov
