// Items shown on bars: a title, an image, a tag and whether they can be
// used, with title text attributes by control state. The bar showing an
// item follows its changes.
#pragma once

#include "graphics/Font.h"
#include "uikit/UIControl.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tov::ui {

// The text attributes bars and their items take for titles.
struct UITextAttributes {
    std::optional<Color> textColor;
    std::optional<gfx::Font> font;
    std::optional<Color> shadowColor;
    Size shadowOffset;
};

class UIBarItem : public fd::Object {
public:
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const Ref<gfx::Image>& image() const { return image_; }
    void setImage(Ref<gfx::Image> image);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void setTitleTextAttributes(UITextAttributes attributes, UIControlState state);
    // The state's attributes, the normal state's where it has none.
    std::optional<UITextAttributes> titleTextAttributes(UIControlState state) const;

    // ---- for the bar that shows the item ----
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

protected:
    void didChange() const;

private:
    std::optional<std::string> title_;
    Ref<gfx::Image> image_;
    std::map<UIControlState, UITextAttributes> attributes_;
    std::function<void()> changed_;
    int tag_ = 0;
    bool enabled_ = true;
};

} // namespace tov::ui
