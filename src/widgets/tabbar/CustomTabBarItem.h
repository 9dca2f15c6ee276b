// One button of the custom tab bar: an icon with a title under it. The
// icon is drawn plain when unselected and, when selected, as a silhouette
// in a tint colour under a white gloss.
#pragma once

#include "uikit/UIControl.h"

#include <optional>
#include <string>

namespace tov::ui {
class UILabel;
}

namespace tov {

class CustomTabBarItem : public ui::UIControl {
    TOV_UI_CLASS(CustomTabBarItem, UIControl)
public:
    static fd::Ref<CustomTabBarItem> itemWithTitle(std::string title, fd::Ref<gfx::Image> image);
    explicit CustomTabBarItem(const ui::Rect& frame = {});
    ~CustomTabBarItem() override;

    std::string title() const;
    void setTitle(std::string title);
    const fd::Ref<gfx::Image>& image() const { return image_; }
    void setImage(fd::Ref<gfx::Image> image) { image_ = std::move(image); }
    ui::Color selectedImageTintColor() const;
    void setSelectedImageTintColor(std::optional<ui::Color> color) { selectedImageTintColor_ = color; }
    ui::Color titleColor() const { return titleColor_.value_or(ui::Color::white()); }
    void setTitleColor(std::optional<ui::Color> color) { titleColor_ = color; }
    ui::Color selectedTitleColor() const { return selectedTitleColor_.value_or(ui::Color::white()); }
    void setSelectedTitleColor(std::optional<ui::Color> color) { selectedTitleColor_ = color; }
    // 12 until set; the label's font is chosen once, at creation.
    int titleFontSize() const { return titleFontSize_ ? titleFontSize_ : 12; }
    void setTitleFontSize(int size) { titleFontSize_ = size; }
    ui::UILabel& titleLabel() const { return *titleLabel_; }

    void setSelected(bool selected) override;
    bool isSelectedByUser() const { return selectedByUser_; }
    // Keeps the origin.
    void setSize(ui::Size size);
    // Where the icon is drawn (bounds coordinates, y down).
    ui::Rect imageRect() const;

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;
    std::string displayedText() const override { return title(); }

private:
    fd::Ref<ui::UILabel> titleLabel_;
    fd::Ref<gfx::Image> image_;
    std::optional<ui::Color> selectedImageTintColor_;
    std::optional<ui::Color> titleColor_;
    std::optional<ui::Color> selectedTitleColor_;
    int titleFontSize_ = 0;
    bool selectedByUser_ = false;
};

} // namespace tov
