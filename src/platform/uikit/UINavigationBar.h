// The navigation bar: a stack of navigation items of which it shows the
// top one (title or title view in the middle, buttons left and right) and,
// unless hidden or replaced, a back button titled after the item below.
// Its look comes from its own settings, else from the appearance shared by
// all navigation bars, else the default (light grey, blue buttons, a
// hairline below). Under the status bar its background reaches up behind it.
// Images on bar buttons are drawn as they are (not tinted).
#pragma once

#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationItem.h"

#include <vector>

namespace tov::ui {

class UINavigationBar;
class UIButton;
class UILabel;

class UINavigationBarDelegate {
public:
    virtual ~UINavigationBarDelegate() = default;
    // The back button was pressed: true lets the bar pop its top item.
    virtual bool navigationBarShouldPopItem(UINavigationBar&, UINavigationItem&) { return true; }
    virtual void navigationBarDidPopItem(UINavigationBar&, UINavigationItem&) {}
};

// The settings every navigation bar takes unless it has its own.
struct UINavigationBarAppearance {
    std::optional<Color> tintColor;
    std::optional<Color> barTintColor;
    Ref<gfx::Image> backgroundImage;
    // Set: this image replaces the hairline (an empty image removes it).
    std::optional<Ref<gfx::Image>> shadowImage;
    std::optional<UITextAttributes> titleTextAttributes;
};

class UINavigationBar : public UIView {
    TOV_UI_CLASS(UINavigationBar, UIView)
public:
    static UINavigationBarAppearance& appearance();

    UINavigationBar();
    explicit UINavigationBar(const Rect& frame);
    ~UINavigationBar() override;

    const std::vector<Ref<UINavigationItem>>& items() const { return items_; }
    void setItems(std::vector<Ref<UINavigationItem>> items, bool animated);
    void pushNavigationItem(Ref<UINavigationItem> item, bool animated);
    Ref<UINavigationItem> popNavigationItemAnimated(bool animated);
    UINavigationItem* topItem() const { return items_.empty() ? nullptr : items_.back().get(); }
    UINavigationItem* backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2].get(); }
    UINavigationBarDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UINavigationBarDelegate>& delegate) { delegate_ = delegate; }

    // ---- look (own value, else the appearance, else the default) ----
    Color tintColor() const;
    void setTintColor(std::optional<Color> colour);
    std::optional<Color> barTintColor() const;
    void setBarTintColor(std::optional<Color> colour);
    Ref<gfx::Image> backgroundImage() const;
    void setBackgroundImage(Ref<gfx::Image> image);
    void setShadowImage(Ref<gfx::Image> image);
    UITextAttributes titleTextAttributes() const;
    void setTitleTextAttributes(std::optional<UITextAttributes> attributes);
    // Content may show through; an opaque background image makes it opaque.
    bool isTranslucent() const;
    void setTranslucent(bool translucent) { translucent_ = translucent; }
    // How far the background reaches up (behind the status bar).
    void setBackgroundExtension(double points);

    // ---- what it shows now ----
    UIButton* backButton() const { return back_.get(); }
    // The title label, or null with a title view.
    UILabel* titleLabel() const { return title_.get(); }

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

private:
    class Background;
    void watch(UINavigationItem& item);
    void contentChanged(bool animated);
    void rebuild();
    void backPressed();
    Color barButtonTint() const;

    std::vector<Ref<UINavigationItem>> items_;
    Weak<UINavigationBarDelegate> delegate_;
    std::optional<Color> tint_;
    std::optional<Color> barTint_;
    Ref<gfx::Image> background_;
    std::optional<Ref<gfx::Image>> shadow_;
    std::optional<UITextAttributes> titleAttributes_;
    std::optional<bool> translucent_;
    double extension_ = 0;
    Ref<Background> backgroundView_;
    Ref<CALayer> hairline_;
    // What the top item shows.
    Ref<UIButton> back_;
    Ref<UILabel> title_;
    Ref<UIView> titleView_;
    std::vector<Ref<UIView>> left_;
    std::vector<Ref<UIView>> right_;
    bool dirty_ = true;
    bool animateNext_ = false;
};

} // namespace tov::ui
