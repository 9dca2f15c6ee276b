// A block alert: a card with a title, a message and buttons, each button
// running its block when tapped. The card drops onto the shared dimming
// window, bounces, and leaves upwards; the alert keeps itself alive while
// it shows. Two short titles in a row share it as two half-width buttons.
// A card too tall for the screen keeps its buttons in view and scrolls its
// title and message (all of its content, when the buttons alone are too
// many).
#pragma once

#include "foundation/Object.h"
#include "graphics/Image.h"
#include "uikit/UIView.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tov {

namespace gfx {
class Font;
}
namespace ui {
class UIButton;
}

class CallbackAlertView : public fd::Object {
public:
    using Block = std::function<void()>;

    static constexpr double kBorder = 10;
    static constexpr double kFirstLine = 16;
    static constexpr double kButtonHeight = 44;
    static constexpr double kRowHeight = 54;
    static constexpr double kBounce = 20;

    static fd::Ref<CallbackAlertView> alertWithTitle(std::optional<std::string> title,
                                                     std::optional<std::string> message);
    CallbackAlertView(std::optional<std::string> title, std::optional<std::string> message);
    ~CallbackAlertView() override;

    // An ordinary ("gray"), cancel ("black") or destructive ("red") button, in the order added.
    void addButtonWithTitle(std::string title, Block block = {});
    void setCancelButtonWithTitle(std::string title, Block block = {});
    void setDestructiveButtonWithTitle(std::string title, Block block = {});
    void addButtonWithTitle(std::string title, std::string color, Block block);

    virtual void show();
    // Runs the button's block (none for an index outside the buttons) and takes the card away.
    virtual void dismissWithClickedButtonIndex(long index, bool animated);
    void buttonClicked(ui::UIButton& button);

    // The card; none once dismissed.
    const fd::Ref<ui::UIView>& view() const { return view_; }
    const fd::Ref<gfx::Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(fd::Ref<gfx::Image> image) { backgroundImage_ = std::move(image); }
    bool vignetteBackground() const { return vignetteBackground_; }
    void setVignetteBackground(bool vignette) { vignetteBackground_ = vignette; }

protected:
    // The tallest the card may be where it comes to rest.
    virtual double maximumHeight() const;

    double height_ = kFirstLine;

private:
    struct Entry {
        Block block;
        std::string title;
        std::string color;
    };
    void addLabel(const std::string& text, const gfx::Font& font);
    void finishDismissal();

    fd::Ref<ui::UIView> view_;
    std::vector<Entry> blocks_;
    double textEnd_ = kFirstLine; // below the title and message
    fd::Ref<gfx::Image> backgroundImage_;
    bool vignetteBackground_ = false;
    fd::Ref<CallbackAlertView> hold_; // while shown
};

} // namespace tov
