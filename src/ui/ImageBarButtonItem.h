// The bar button of the base screens: a custom-view item around a plain
// button (an image, a background image with a title, or an empty button of
// a size) that sends the item's action to its target on touch-up-inside.
// The target is held weakly: a screen keeps its bar items, so a strong
// target would keep the screen alive for ever.
#pragma once

#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"

#include <functional>

namespace tov {

class ImageBarButtonItem : public ui::UIBarButtonItem {
public:
    // The action, given the target it is sent to.
    using CustomAction = std::function<void(fd::Object& target)>;
    // A member function of the target's class as an action.
    template <class T> static CustomAction action(void (T::*method)())
    {
        return [method](fd::Object& target) {
            if (auto* t = dynamic_cast<T*>(&target))
                (t->*method)();
        };
    }

    ImageBarButtonItem() = default;
    std::string className() const override { return "ImageBarButtonItem"; }

    // Button of the image's size (30 x 20 for an image of 1 point or less a
    // side); the selected image shows while pressed.
    static fd::Ref<ImageBarButtonItem> barItemWithImage(fd::Ref<gfx::Image> image, fd::Ref<gfx::Image> selectedImage,
                                                        const fd::Weak<fd::Object>& target, CustomAction action);
    // Button of the background image's size with the title.
    static fd::Ref<ImageBarButtonItem> barItemWithBgImage(fd::Ref<gfx::Image> background, std::string title,
                                                          const fd::Weak<fd::Object>& target, CustomAction action);
    // An empty button of the size.
    static fd::Ref<ImageBarButtonItem> barItemWithSize(ui::Size size, const fd::Weak<fd::Object>& target,
                                                       CustomAction action);

    const std::optional<std::string>& customTitle() const { return customTitle_; }
    const fd::Ref<gfx::Image>& customImage() const { return customImage_; }
    const fd::Ref<gfx::Image>& customSelectedImage() const { return customSelectedImage_; }
    const CustomAction& customAction() const { return customAction_; }
    fd::Ref<fd::Object> customTarget() const { return customTarget_.lock(); }
    void setCustomTarget(const fd::Weak<fd::Object>& target) { customTarget_ = target; }
    const fd::Ref<ui::UIButton>& customButton() const { return customButton_; }
    void setCustomButton(fd::Ref<ui::UIButton> button);
    const fd::Ref<ui::UIImageView>& customBardgeImage() const { return customBardgeImage_; }
    void setCustomBardgeImage(fd::Ref<ui::UIImageView> badge) { customBardgeImage_ = std::move(badge); }

    // The image for the normal state.
    void setCustomImage(fd::Ref<gfx::Image> image);
    void setCustomImageWithInsets(fd::Ref<gfx::Image> image, const ui::EdgeInsets& insets);
    // The image while pressed.
    void setCustomSelectedImage(fd::Ref<gfx::Image> image);
    // A title in the system font of 15 with the insets, no image; the custom
    // image becomes the background.
    void setCustomTitle(std::string title, const ui::EdgeInsets& insets);
    // Replaces every action of the button by this one, sent to the custom target.
    void setCustomAction(CustomAction action);
    // Keeps the badge view and puts it on the button when it has no superview yet.
    void setBardgeImage(fd::Ref<ui::UIImageView> badge);

private:
    static fd::Ref<ImageBarButtonItem> make(ui::Size size, const fd::Weak<fd::Object>& target, CustomAction action);

    std::optional<std::string> customTitle_;
    fd::Ref<gfx::Image> customImage_;
    fd::Ref<gfx::Image> customSelectedImage_;
    CustomAction customAction_;
    fd::Weak<fd::Object> customTarget_;
    fd::Ref<ui::UIButton> customButton_;
    fd::Ref<ui::UIImageView> customBardgeImage_;
};

} // namespace tov
