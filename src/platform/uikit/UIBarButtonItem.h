// Buttons of navigation bars: a title, an image, a system item (text items
// in the program's language, the add and stop marks, spaces) or a custom
// view, with a target and action. A bar makes the button view; a custom view
// is shown as given and handles its own touches.
#pragma once

#include "uikit/UIBarItem.h"

#include <map>

namespace tov::ui {

class UIButton;

enum class UIBarButtonItemStyle { Plain, Bordered, Done };
enum class UIBarButtonSystemItem { Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Undo, Redo, Stop };

class UIBarButtonItem : public UIBarItem {
public:
    using Action = std::function<void(UIBarButtonItem& sender)>;

    UIBarButtonItem() = default;
    UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action = {});
    UIBarButtonItem(Ref<gfx::Image> image, UIBarButtonItemStyle style, Action action = {});
    UIBarButtonItem(UIBarButtonSystemItem item, Action action = {});
    explicit UIBarButtonItem(Ref<UIView> customView);
    std::string className() const override { return "UIBarButtonItem"; }

    // The action runs while the target lives.
    void setTarget(const Weak<fd::Object>& target, Action action);
    template <class T> void setTarget(const Ref<T>& target, void (T::*method)(UIBarButtonItem&))
    {
        Weak<T> weak = target;
        setTarget(Weak<fd::Object>(target), [weak, method](UIBarButtonItem& sender) {
            if (auto t = weak.lock())
                (t.get()->*method)(sender);
        });
    }
    void setAction(Action action);
    // Runs the action (what a tap on the item's view does).
    void sendAction();

    UIBarButtonItemStyle style() const { return style_; }
    void setStyle(UIBarButtonItemStyle style);
    std::optional<UIBarButtonSystemItem> systemItem() const { return system_; }
    const Ref<UIView>& customView() const { return customView_; }
    void setCustomView(Ref<UIView> view);
    // 0: as wide as its content (a fixed space's width).
    double width() const { return width_; }
    void setWidth(double width);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> colour);
    // The back button made from this item shows this image behind its title.
    void setBackButtonBackgroundImage(Ref<gfx::Image> image, UIControlState state);
    Ref<gfx::Image> backButtonBackgroundImage(UIControlState state) const;

    // The view a bar shows for the item: the custom view, or a new button in `tint`.
    Ref<UIView> makeView(const Color& tint);

private:
    std::optional<UIBarButtonSystemItem> system_;
    UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
    Ref<UIView> customView_;
    double width_ = 0;
    std::optional<Color> tint_;
    std::map<UIControlState, Ref<gfx::Image>> backImages_;
    Weak<fd::Object> target_;
    bool bound_ = false;
    Action action_;
};

} // namespace tov::ui
