// Items of the tab bar: a title and an image (and an image for the selected
// state) with a badge, a short text in a red mark at the image's corner.
#pragma once

#include "uikit/UIBarItem.h"

namespace tov::ui {

class UITabBarItem : public UIBarItem {
public:
    UITabBarItem() = default;
    UITabBarItem(std::optional<std::string> title, Ref<gfx::Image> image, int tag);
    UITabBarItem(std::optional<std::string> title, Ref<gfx::Image> image, Ref<gfx::Image> selectedImage);
    std::string className() const override { return "UITabBarItem"; }

    // The image while selected; the image when none.
    const Ref<gfx::Image>& selectedImage() const { return selected_; }
    void setSelectedImage(Ref<gfx::Image> image);
    // None: no badge.
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge);

private:
    Ref<gfx::Image> selected_;
    std::optional<std::string> badge_;
};

} // namespace tov::ui
