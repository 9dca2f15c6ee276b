// The tab bar: one button per item, side by side, the selected one in the
// tint colour over the selection indicator image; badges in red marks.
// Its look comes from its own settings, else from the appearance shared by
// all tab bars, else the default (light grey, blue, a hairline above).
// Item images are drawn as they are (the selected image while selected).
#pragma once

#include "uikit/UITabBarItem.h"

#include <vector>

namespace tov::ui {

class UITabBar;

class UITabBarDelegate {
public:
    virtual ~UITabBarDelegate() = default;
    virtual void tabBarDidSelectItem(UITabBar&, UITabBarItem&) {}
};

struct UITabBarAppearance {
    std::optional<Color> tintColor;
    std::optional<Color> barTintColor;
    std::optional<Color> selectedImageTintColor;
    Ref<gfx::Image> backgroundImage;
    Ref<gfx::Image> selectionIndicatorImage;
};

class UITabBar : public UIView {
    TOV_UI_CLASS(UITabBar, UIView)
public:
    static UITabBarAppearance& appearance();

    UITabBar();
    explicit UITabBar(const Rect& frame);
    ~UITabBar() override;

    const std::vector<Ref<UITabBarItem>>& items() const { return items_; }
    void setItems(std::vector<Ref<UITabBarItem>> items, bool animated = false);
    UITabBarItem* selectedItem() const { return selected_.get(); }
    void setSelectedItem(const Ref<UITabBarItem>& item);
    UITabBarDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UITabBarDelegate>& delegate) { delegate_ = delegate; }

    Color tintColor() const;
    void setTintColor(std::optional<Color> colour);
    std::optional<Color> barTintColor() const;
    void setBarTintColor(std::optional<Color> colour);
    // The colour of selected titles when they have no text attributes (the tint otherwise).
    Color selectedImageTintColor() const;
    void setSelectedImageTintColor(std::optional<Color> colour);
    Ref<gfx::Image> backgroundImage() const;
    void setBackgroundImage(Ref<gfx::Image> image);
    Ref<gfx::Image> selectionIndicatorImage() const;
    void setSelectionIndicatorImage(Ref<gfx::Image> image);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }

    // The button showing the item (tests find it), or null.
    UIView* viewForItem(const UITabBarItem& item) const;

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect, gfx::Context& context) override;

private:
    class Button;
    void itemsChanged();
    static void buttonChanged(Button& button);
    void pressed(const Ref<UITabBarItem>& item);

    std::vector<Ref<UITabBarItem>> items_;
    std::vector<Ref<Button>> buttons_;
    Ref<UITabBarItem> selected_;
    Weak<UITabBarDelegate> delegate_;
    std::optional<Color> tint_;
    std::optional<Color> barTint_;
    std::optional<Color> selectedTint_;
    Ref<gfx::Image> background_;
    Ref<gfx::Image> indicator_;
    bool translucent_ = false;
};

} // namespace tov::ui
