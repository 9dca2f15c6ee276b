// The tab bar: item layout by strategy, gradient, background and highlight.
#include "widgets/tabbar/CustomTabBar.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/UIImageView.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tov {

namespace {

// Places tab items along one axis, paints a gradient made from a single tint and keeps a highlight
// view on the selected item. createGradient brightens the tint in HSB and stores four colours,
// which drawRect reads later. layoutSubviews positions the items and then calls
// updateItemHighlight, because the highlight copies the selected item's frame. The selected index
// may lie outside items_, so code that uses it checks the range first.
struct Hsb {
    double hue = 0, saturation = 0, brightness = 0;
};

// Hue is kept in 0 to 1, not degrees. For (1, 0, 0.5) red is highest and span is 1, so h is -0.5,
// wraps to 5.5 and is stored as about 0.917.
Hsb toHsb(const ui::Color& c)
{
    const double high = std::max({c.red, c.green, c.blue});
    const double low = std::min({c.red, c.green, c.blue});
    const double span = high - low;
    Hsb out{0, high > 0 ? span / high : 0, high};
    // A grey has no hue, and going on would divide by zero.
    if (span <= 0)
        return out;
    double h = 0;
    if (high == c.red)
        h = std::fmod((c.green - c.blue) / span, 6.0);
    else if (high == c.green)
        h = (c.blue - c.red) / span + 2;
    else
        h = (c.red - c.green) / span + 4;
    out.hue = (h < 0 ? h + 6 : h) / 6;
    return out;
}

// Reverses toHsb: c goes to the strongest channel, x to the middle one, and m lifts all three. Hue
// 1/6 at full saturation and brightness gives h = 1 and x = 1 in sector 1, so red and green are
// both 1: yellow.
ui::Color fromHsb(const Hsb& v, double alpha)
{
    const double h = v.hue * 6;
    const double c = v.brightness * v.saturation;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = v.brightness - c;
    double r = 0, g = 0, b = 0;
    switch (int(h) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    return ui::Color::rgb(r + m, g + m, b + m, alpha);
}

} // namespace

CustomTabBar::CustomTabBar(const ui::Rect& frame) : UIScrollView(frame)
{
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    setAlwaysBounceHorizontal(false);
    // Fits the initial position, Left; setPosition updates it when the bar turns.
    setAlwaysBounceVertical(true);
    setClipsToBounds(true);
    // drawRect reads four colours without a check, so they must exist before any tint is set.
    createGradient();
    updateItemHighlight();
}

CustomTabBar::~CustomTabBar() = default;

void CustomTabBar::setItems(std::vector<fd::Ref<CustomTabBarItem>> items)
{
    if (items == items_)
        return;
    for (const auto& item : items_)
        item->removeFromSuperview();
    items_ = std::move(items);
    for (const auto& item : items_)
        addSubview(item);
    // The selected index is kept, so the next layout moves the highlight to whichever item now has
    // that index.
    setNeedsLayout();
}

void CustomTabBar::setPosition(CustomTabBarPosition position)
{
    if (position == position_)
        return;
    position_ = position;
    setAlwaysBounceVertical(isVertical());
    setNeedsLayout();
    setNeedsDisplay();
}

void CustomTabBar::setTintColor(std::optional<ui::Color> color)
{
    tintColor_ = color;
    createGradient();
    setNeedsDisplay();
}

void CustomTabBar::setItemHighlightColor(std::optional<ui::Color> color)
{
    itemHighlightColor_ = color;
    updateItemHighlight();
}

void CustomTabBar::setShowsItemHighlight(bool shows)
{
    if (shows == showsItemHighlight_)
        return;
    showsItemHighlight_ = shows;
    updateItemHighlight();
}

void CustomTabBar::selectItemAtIndex(std::size_t index)
{
    // Clearing first keeps two items from being marked at once; an index past the end then acts as
    // a plain deselect.
    deselectSelectedItem();
    if (index >= items_.size())
        return;
    items_[index]->setSelected(true);
    selectedItemIndex_ = index;
    updateItemHighlight();
}

void CustomTabBar::deselectSelectedItem()
{
    // Covers kNoSelection, the largest std::size_t, as well as an index left over from a longer
    // list.
    if (selectedItemIndex_ >= items_.size())
        return;
    items_[selectedItemIndex_]->setSelected(false);
    selectedItemIndex_ = kNoSelection;
    updateItemHighlight();
}

double CustomTabBar::dimensionToBeConsideredOfItem(const CustomTabBarItem* item) const
{
    if (!item)
        return 0;
    return isVertical() ? item->frame().height() : item->frame().width();
}

void CustomTabBar::createGradient()
{
    const ui::Color tint = tintColor();
    // A pattern has no single hue to brighten, so it fills all four places unchanged.
    if (tint.pattern) {
        gradient_.assign(4, tint);
        return;
    }
    const Hsb base = toHsb(tint);
    gradient_.clear();
    // A tint of brightness 0.5 gives 0.7, 0.65 and 0.6, followed by the tint itself at 0.5.
    for (double raise : {0.2, 0.15, 0.1})
        gradient_.push_back(fromHsb({base.hue, base.saturation, double(float(base.brightness + raise))}, tint.alpha));
    gradient_.push_back(tint);
}

void CustomTabBar::setBackgroundImage(fd::Ref<gfx::Image> image)
{
    if (image == backgroundImage_)
        return;
    if (backgroundView_)
        backgroundView_->removeFromSuperview();
    backgroundImage_ = std::move(image);
    backgroundView_.reset();
    if (!backgroundImage_) {
        setNeedsDisplay();
        return;
    }
    if (backgroundImage_->isResizable()) {
        auto view = fd::make<ui::UIImageView>(bounds());
        view->setImage(backgroundImage_);
        backgroundView_ = view;
    } else {
        backgroundView_ = fd::make<ui::UIView>(bounds());
        backgroundView_->setBackgroundColor(ui::Color::withPattern(backgroundImage_));
    }
    // Index 0 puts the picture behind the items and the highlight.
    insertSubview(backgroundView_, 0);
    setNeedsDisplay();
}

void CustomTabBar::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    if (backgroundView_)
        backgroundView_->setFrame(bounds());
    const bool vertical = isVertical();
    const double length = vertical ? bounds().height() : bounds().width();
    double gap = itemPadding_;
    double offset = 0;
    if (layoutStrategy_ == CustomTabBarLayoutStrategy::Fill) {
        double total = 0;
        for (const auto& item : items_)
            total += dimensionToBeConsideredOfItem(item.get());
        // Three items of 80 in a length of 320 leave 80 over two gaps, so they start at 0, 120 and
        // 240. Items longer than the bar get no gap and run on past its end, where the content
        // size lets them scroll.
        if (items_.size() >= 2)
            gap = std::max(0.0, (length - total) / double(items_.size() - 1));
    } else if (layoutStrategy_ == CustomTabBarLayoutStrategy::Centred) {
        // Starts one padding below zero because the loop adds one per item, not one per gap. Three
        // items of 80 with padding 10 total 260, so in 320 the first starts at 30.
        double total = -itemPadding_;
        for (const auto& item : items_)
            total += dimensionToBeConsideredOfItem(item.get()) + itemPadding_;
        offset = std::floor((length - total) * 0.5);
    }
    for (const auto& item : items_) {
        const ui::Size size = item->frame().size;
        item->setFrame(ui::Rect{vertical ? ui::Point{0, offset} : ui::Point{offset, 0}, size});
        offset += (vertical ? size.height : size.width) + gap;
    }
    if (items_.empty()) {
        setContentSize({});
    } else {
        const ui::Rect last = items_.back()->frame();
        setContentSize(vertical ? ui::Size{last.width(), last.maxY()} : ui::Size{last.maxX(), last.height()});
    }
    updateItemHighlight();
}

void CustomTabBar::updateItemHighlight()
{
    if (selectedItemIndex_ == kNoSelection) {
        if (itemHighlightView_)
            itemHighlightView_->setHidden(true);
        return;
    }
    const ui::Rect item = selectedItemIndex_ < items_.size() ? items_[selectedItemIndex_]->frame() : ui::Rect{};
    if (!itemHighlightView_) {
        itemHighlightView_ = fd::make<ui::UIView>(ui::Rect{});
        itemHighlightView_->layer().setCornerRadius(5);
        itemHighlightView_->setUserInteractionEnabled(false);
        addSubview(itemHighlightView_);
    }
    itemHighlightView_->setBackgroundColor(itemHighlightColor());
    // The inset is taken across the bar, not along it: left and right on a vertical bar, top and
    // bottom on a horizontal one.
    itemHighlightView_->setFrame(isVertical() ? item.insetBy(2, 0) : item.insetBy(0, 2));
    itemHighlightView_->setHidden(!showsItemHighlight_);
}

void CustomTabBar::drawRect(const ui::Rect&, gfx::Context& context)
{
    if (backgroundImage_)
        return;
    const ui::Rect b = bounds();
    // The gradient runs from the bar's inner edge to its outer one; these defaults already suit
    // Bottom.
    ui::Point start{b.minX(), b.minY()};
    ui::Point end{b.minX(), b.maxY()};
    switch (position_) {
    case CustomTabBarPosition::Top: start = {b.minX(), b.maxY()}, end = {b.minX(), b.minY()}; break;
    case CustomTabBarPosition::Left: start = {b.maxX(), b.minY()}, end = {b.minX(), b.minY()}; break;
    case CustomTabBarPosition::Right: start = {b.minX(), b.minY()}, end = {b.maxX(), b.minY()}; break;
    case CustomTabBarPosition::Bottom: break;
    }
    // On a bar 50 points thick the stops fall at 0, 12.5, 24.5 and 25, so the last step down to
    // the plain tint takes half a point and shows as a sharp line.
    const std::array<double, 4> locations{0, 0.25, 0.49, 0.5};
    std::array<gfx::GradientStop, 4> stops;
    for (std::size_t i = 0; i < 4; ++i)
        stops[i] = {locations[i], gradient_[i]};
    context.save();
    context.clipToRect(b);
    // Past the middle the plain tint runs on to the outer edge.
    context.drawLinearGradient(stops, start, end, gfx::GradientExtend::Both);
    context.restore();
}

} // namespace tov
