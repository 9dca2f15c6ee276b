// Tab bar buttons: image, title, badge and the selection.
#include "uikit/UITabBar.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "graphics/TextLayout.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIScreen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tov::ui {

namespace {

// Shows a row of items as one button each, kept in the same order as the items. A touch goes from
// the button through a weakly held bar to pressed, which moves the selection and then tells the
// delegate. Buttons store no selection or colours of their own: they ask the bar while drawing, so
// a change of either has to mark them for redrawing. Colours and images are looked up in the bar
// first, then in the shared appearance, then in the defaults.
const Color kTabBarTint = Color::rgb(0, 122 / 255.0, 1);
const Color kTabBarGround = Color::grey(0.97);
const Color kUnselected = Color::grey(0.57);
const Color kBadgeRed = Color::rgb(1, 59 / 255.0, 48 / 255.0);

// Centred in the box; a line taller than the box stays above `bottom`.
void drawText(gfx::Context& c, const std::string& text, const gfx::Font& font, const Color& colour, const Rect& box,
              double bottom = std::numeric_limits<double>::infinity())
{
    gfx::TextAttributes a;
    a.font = font;
    a.foregroundColor = colour;
    gfx::TextBox layoutBox;
    layoutBox.width = box.width();
    layoutBox.numberOfLines = 1;
    layoutBox.lineBreakMode = gfx::LineBreakMode::TruncateTail;
    layoutBox.alignment = gfx::TextAlignment::Center;
    const auto layout = gfx::TextMeasurer::current().layout(gfx::AttributedString(text, a), layoutBox);
    const double height = layout->size().height;
    // The smaller y wins. For a title in a bar 49 points high the box starts at 34 and is 14 high,
    // and bottom is 48: a 17 point line would be centred at 32.5, but is drawn at 31 so that it
    // ends at 48.
    layout->draw(c, {box.minX(), std::min(box.minY() + (box.height() - height) / 2, bottom - height)});
}

} // namespace

// One tab: the item's image above its title, a badge at the image's corner.
class UITabBar::Button : public UIControl {
public:
    Button(UITabBar& bar, Ref<UITabBarItem> item) : bar_(&bar), item_(std::move(item))
    {
        // Without a ground of its own the button lets the bar's background show through.
        setBackgroundColor(std::nullopt);
        setOpaque(false);
        setContentMode(UIViewContentMode::Redraw);
    }
    const Ref<UITabBarItem>& item() const { return item_; }
    std::string displayedText() const override { return item_->title().value_or(""); }

    void drawRect(const Rect&, gfx::Context& c) override
    {
        const Rect b = bounds();
        const bool selected = bar_->selectedItem() == item_.get();
        if (selected) {
            if (const Ref<gfx::Image> indicator = bar_->selectionIndicatorImage())
                c.drawImage(*indicator, b);
        }
        // A selected item without a selected image keeps its normal one.
        Ref<gfx::Image> image = selected && item_->selectedImage() ? item_->selectedImage() : item_->image();
        // Stands in when there is no image, so that the badge still has a corner to sit on.
        Rect imageRect{{b.midX() - 15, 4}, {30, 30}};
        if (image) {
            const Size s = image->size();
            // Centred in a 30 point band that starts 4 points down: an image 24 high lands at y =
            // 7. Rounding keeps the origin on whole points.
            imageRect = Rect{{std::round(b.midX() - s.width / 2), std::round(4 + (30 - s.height) / 2)}, s};
            if (!item_->isEnabled())
                c.setAlpha(0.4);
            c.drawImage(*image, imageRect);
            // Only the image is dimmed; title and badge are drawn at full strength.
            c.setAlpha(1);
        }
        if (const auto& title = item_->title()) {
            const UIControlState state = selected ? UIControlState::Selected : UIControlState::Normal;
            // The item's own text attributes for this state come first; the bar's colours fill in
            // only when they name none.
            const UITextAttributes a = item_->titleTextAttributes(state).value_or(UITextAttributes{});
            const Color colour = a.textColor.value_or(selected ? bar_->selectedImageTintColor() : kUnselected);
            // The line whole inside the bar, its descent too, a point above the bottom.
            drawText(c, *title, a.font.value_or(gfx::Font::systemFont(10)), colour, {{0, 34}, {b.width(), 14}},
                     b.height() - 1);
        }
        // An empty badge text still draws a mark, a plain red circle; only an absent value draws
        // none.
        if (const auto& badge = item_->badgeValue()) {
            const gfx::Font font = gfx::Font::systemFont(13);
            const double textWidth =
                badge->empty() ? 0 : std::ceil(gfx::TextMeasurer::current().measure(*badge, font).width);
            const double h = 18;
            // Never narrower than high: text 7 points wide gives 18, a circle, and text 20 wide
            // gives 30, a pill.
            const double w = std::max(h, textWidth + 10);
            const Rect mark{{std::round(imageRect.maxX() - 8), 1}, {w, h}};
            c.setFillColor(kBadgeRed);
            c.fill(gfx::Path::roundedRect(mark, h / 2));
            if (!badge->empty())
                drawText(c, *badge, font, Color::white(), mark);
        }
    }

private:
    // A plain pointer, as the bar owns its buttons and a strong one would form a cycle.
    UITabBar* bar_;
    Ref<UITabBarItem> item_;
};

UITabBarAppearance& UITabBar::appearance()
{
    static UITabBarAppearance shared;
    return shared;
}

UITabBar::UITabBar() : UITabBar(Rect{{0, 0}, {320, UIScreen::mainScreen().tabBarHeight()}}) {}

UITabBar::UITabBar(const Rect& frame) : UIView(frame)
{
    setContentMode(UIViewContentMode::Redraw);
}

UITabBar::~UITabBar()
{
    // Items are shared and may outlive the bar, so their handlers are taken back.
    for (const Ref<UITabBarItem>& item : items_)
        item->setChangeHandler(nullptr);
}

void UITabBar::setItems(std::vector<Ref<UITabBarItem>> items, bool)
{
    for (const Ref<UITabBarItem>& item : items_)
        item->setChangeHandler(nullptr);
    items_ = std::move(items);
    // The selection survives when its item is also in the new list; otherwise nothing is selected.
    // The delegate is not told.
    if (selected_ && std::find(items_.begin(), items_.end(), selected_) == items_.end())
        selected_.reset();
    for (const Ref<Button>& b : buttons_)
        b->removeFromSuperview();
    buttons_.clear();
    // The bar holds the buttons and they hold their actions, so a strong reference in the action
    // would keep the bar alive for good.
    Weak<fd::Object> weak = weak_from_this();
    for (const Ref<UITabBarItem>& item : items_) {
        auto button = fd::make<Button>(*this, item);
        button->addAction(
            [weak, item](UIControl&, const UIEvent*) {
                if (auto self = std::static_pointer_cast<UITabBar>(weak.lock()))
                    self->pressed(item);
            },
            UIControlEvents::TouchUpInside);
        // The item's own tab is all that shows its change.
        item->setChangeHandler([shown = Weak<Button>(button)] {
            // The item may outlive this button, for instance after setItems has replaced it.
            if (const Ref<Button> changed = shown.lock())
                buttonChanged(*changed);
        });
        addSubview(button);
        buttons_.push_back(button);
    }
    setNeedsLayout();
}

void UITabBar::itemsChanged()
{
    // Every button is redrawn, since a new selection changes both the old tab and the new one.
    for (const Ref<Button>& b : buttons_)
        buttonChanged(*b);
}

void UITabBar::buttonChanged(Button& button)
{
    button.setEnabled(button.item()->isEnabled());
    button.setNeedsDisplay();
}

void UITabBar::setSelectedItem(const Ref<UITabBarItem>& item)
{
    // An item that is not in the bar is ignored, while null clears the selection.
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end())
        return;
    selected_ = item;
    itemsChanged();
}

void UITabBar::pressed(const Ref<UITabBarItem>& item)
{
    if (!item->isEnabled())
        return;
    // The delegate may drop the last other reference to the bar; this one lasts until the call
    // returns.
    const Ref<UIView> keep = ref();
    // Selected before the delegate hears of it, so selectedItem already answers the new item
    // there. Setting the selection from code does not call the delegate.
    setSelectedItem(item);
    if (UITabBarDelegate* d = delegate())
        d->tabBarDidSelectItem(*this, *item);
}

UIView* UITabBar::viewForItem(const UITabBarItem& item) const
{
    // Items are matched by address, not by title or content.
    for (const Ref<Button>& b : buttons_) {
        if (b->item().get() == &item)
            return b.get();
    }
    return nullptr;
}

Color UITabBar::tintColor() const
{
    return tint_.value_or(appearance().tintColor.value_or(kTabBarTint));
}

void UITabBar::setTintColor(std::optional<Color> colour)
{
    tint_ = std::move(colour);
    itemsChanged();
}

std::optional<Color> UITabBar::barTintColor() const
{
    return barTint_ ? barTint_ : appearance().barTintColor;
}

void UITabBar::setBarTintColor(std::optional<Color> colour)
{
    barTint_ = std::move(colour);
    // This colour is used by the bar's own drawing alone, so the buttons need no redraw.
    setNeedsDisplay();
}

Color UITabBar::selectedImageTintColor() const
{
    if (selectedTint_)
        return *selectedTint_;
    if (appearance().selectedImageTintColor)
        return *appearance().selectedImageTintColor;
    // The last resort is the resolved tint, so setting only tintColor colours selected titles too.
    return tintColor();
}

void UITabBar::setSelectedImageTintColor(std::optional<Color> colour)
{
    selectedTint_ = std::move(colour);
    itemsChanged();
}

Ref<gfx::Image> UITabBar::backgroundImage() const
{
    return background_ ? background_ : appearance().backgroundImage;
}

void UITabBar::setBackgroundImage(Ref<gfx::Image> image)
{
    background_ = std::move(image);
    setNeedsDisplay();
}

Ref<gfx::Image> UITabBar::selectionIndicatorImage() const
{
    return indicator_ ? indicator_ : appearance().selectionIndicatorImage;
}

void UITabBar::setSelectionIndicatorImage(Ref<gfx::Image> image)
{
    indicator_ = std::move(image);
    itemsChanged();
}

Size UITabBar::sizeThatFits(Size size) const
{
    return {size.width, UIScreen::mainScreen().tabBarHeight()};
}

void UITabBar::layoutSubviews()
{
    const Rect b = bounds();
    const double n = static_cast<double>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Both edges are rounded rather than the width, so neighbours share an edge without gap or
        // overlap: 320 points for three tabs give edges at 0, 107, 213 and 320. With no buttons
        // the loop does not run, so n = 0 never divides.
        const double x0 = std::round(b.width() * static_cast<double>(i) / n);
        const double x1 = std::round(b.width() * static_cast<double>(i + 1) / n);
        buttons_[i]->setFrame({{x0, 0}, {x1 - x0, b.height()}});
        // Gives new buttons their first enabled state, as setItems only asks for layout.
        buttons_[i]->setEnabled(buttons_[i]->item()->isEnabled());
    }
}

void UITabBar::drawRect(const Rect&, gfx::Context& c)
{
    const Rect b = bounds();
    if (const Ref<gfx::Image> image = backgroundImage()) {
        c.drawImage(*image, b);
    } else {
        c.setFillColor(barTintColor().value_or(kTabBarGround));
        c.fillRect(b);
    }
    c.setFillColor(Color::grey(0, 0.3));
    // One device pixel high at any scale, such as half a point at scale 2.
    c.fillRect({{0, 0}, {b.width(), 1 / contentScaleFactor()}});
}

} // namespace tov::ui
