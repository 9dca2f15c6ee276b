// The scrolling strip of tab buttons along one edge of a screen: items laid
// out by one of three strategies, a glossy gradient from one tint colour
// (or a background picture in its place) and a rounded highlight on the
// selected item.
#pragma once

#include "uikit/UIScrollView.h"
#include "widgets/tabbar/CustomTabBarItem.h"

#include <optional>
#include <vector>

namespace tov {

// Holds the state of a scrolling tab bar and declares the calls that change it. Most of the
// setters that affect the look refresh the view themselves, while the inline ones only store a
// value that a later layout or highlight update reads. Selection is an index into the item list,
// and the position decides the axis used for layout, bounce and highlight. Unset colours fall back
// to defaults in their getters, so passing an empty optional restores the default.
enum class CustomTabBarPosition : std::int32_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };
// FromStart and Centred put itemPadding_ between items; Fill works out its own gap when there are
// two or more items.
enum class CustomTabBarLayoutStrategy : std::int32_t { FromStart = 0, Fill = 1, Centred = 2 };

class CustomTabBar : public ui::UIScrollView {
    TOV_UI_CLASS(CustomTabBar, UIScrollView)
public:
    static constexpr std::size_t kNoSelection = std::size_t(-1);

    explicit CustomTabBar(const ui::Rect& frame = {});
    ~CustomTabBar() override;

    const std::vector<fd::Ref<CustomTabBarItem>>& items() const { return items_; }
    void setItems(std::vector<fd::Ref<CustomTabBarItem>> items);
    std::size_t selectedItemIndex() const { return selectedItemIndex_; }
    // Only stores the index: the items' selected flags and the highlight stay as they are.
    // selectItemAtIndex updates all three.
    void setSelectedItemIndex(std::size_t index) { selectedItemIndex_ = index; }
    CustomTabBarPosition position() const { return position_; }
    void setPosition(CustomTabBarPosition position);
    CustomTabBarLayoutStrategy layoutStrategy() const { return layoutStrategy_; }
    // Asks for no layout, so the new strategy shows from the next layout pass.
    void setLayoutStrategy(CustomTabBarLayoutStrategy strategy) { layoutStrategy_ = strategy; }
    double itemPadding() const { return itemPadding_; }
    void setItemPadding(double padding) { itemPadding_ = padding; }
    ui::Color tintColor() const { return tintColor_.value_or(ui::Color::black()); }
    void setTintColor(std::optional<ui::Color> color);
    const fd::Ref<gfx::Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(fd::Ref<gfx::Image> image);
    bool showsItemHighlight() const { return showsItemHighlight_; }
    void setShowsItemHighlight(bool shows);
    ui::Color itemHighlightColor() const { return itemHighlightColor_.value_or(ui::Color::grey(1, 0.2)); }
    void setItemHighlightColor(std::optional<ui::Color> color);
    const fd::Ref<ui::UIView>& backgroundView() const { return backgroundView_; }
    const fd::Ref<ui::UIView>& itemHighlightView() const { return itemHighlightView_; }
    // The four colours of the gradient, brightest first.
    const std::vector<ui::Color>& gradientColors() const { return gradient_; }

    void selectItemAtIndex(std::size_t index);
    void deselectSelectedItem();
    double dimensionToBeConsideredOfItem(const CustomTabBarItem* item) const;
    bool isVertical() const { return position_ == CustomTabBarPosition::Left || position_ == CustomTabBarPosition::Right; }

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    void createGradient();
    void updateItemHighlight();

    std::vector<fd::Ref<CustomTabBarItem>> items_;
    // Starts at 0, not kNoSelection, so the first item gets the highlight at layout even before
    // selectItemAtIndex is called.
    std::size_t selectedItemIndex_ = 0;
    CustomTabBarPosition position_ = CustomTabBarPosition::Left;
    CustomTabBarLayoutStrategy layoutStrategy_ = CustomTabBarLayoutStrategy::FromStart;
    double itemPadding_ = 0;
    std::optional<ui::Color> tintColor_;
    fd::Ref<gfx::Image> backgroundImage_;
    bool showsItemHighlight_ = true;
    std::optional<ui::Color> itemHighlightColor_;
    fd::Ref<ui::UIView> backgroundView_;
    fd::Ref<ui::UIView> itemHighlightView_;
    // Must hold four colours whenever drawRect runs; createGradient refills it from the tint.
    std::vector<ui::Color> gradient_;
};

} // namespace tov
