// A tab button: title label, icon and its selected look.
#include "widgets/tabbar/CustomTabBarItem.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/UILabel.h"

#include <array>
#include <cmath>

namespace tov {

// Pairs a label subview for the title with an icon painted by hand. setTitle asks for layout,
// setSelected for drawing and setSize for both; layoutSubviews then places the label, and drawRect
// paints the icon where imageRect puts it. The selected flag decides between the plain icon and
// the tinted, glossy one.
fd::Ref<CustomTabBarItem> CustomTabBarItem::itemWithTitle(std::string title, fd::Ref<gfx::Image> image)
{
    auto item = fd::make<CustomTabBarItem>();
    item->setTitle(std::move(title));
    item->setImage(std::move(image));
    return item;
}

CustomTabBarItem::CustomTabBarItem(const ui::Rect& frame) : UIControl(frame)
{
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    titleLabel_ = fd::make<ui::UILabel>();
    titleLabel_->setBackgroundColor(ui::Color::clear());
    // titleFontSize_ is still 0 at this point, so the label gets the 12 point fallback.
    titleLabel_->setFont(gfx::Font::boldSystemFont(titleFontSize()));
    titleLabel_->setTextAlignment(gfx::TextAlignment::Center);
    titleLabel_->setTextColor(ui::Color::white());
    titleLabel_->setUserInteractionEnabled(false);
    addSubview(titleLabel_);
}

CustomTabBarItem::~CustomTabBarItem() = default;

std::string CustomTabBarItem::title() const
{
    return titleLabel_->text();
}

void CustomTabBarItem::setTitle(std::string title)
{
    titleLabel_->setText(std::move(title));
    setNeedsLayout();
}

ui::Color CustomTabBarItem::selectedImageTintColor() const
{
    return selectedImageTintColor_.value_or(ui::Color::rgb(41.0 / 255, 147.0 / 255, 239.0 / 255, 1));
}

void CustomTabBarItem::setSelected(bool selected)
{
    UIControl::setSelected(selected);
    selectedByUser_ = selected;
    // The label takes its colour only here, so a title colour set later shows from the next
    // setSelected on.
    titleLabel_->setTextColor(selected ? selectedTitleColor() : titleColor());
    setNeedsDisplay();
}

void CustomTabBarItem::setSize(ui::Size size)
{
    setFrame(ui::Rect{frame().origin, size});
    setNeedsDisplay();
    setNeedsLayout();
}

void CustomTabBarItem::layoutSubviews()
{
    const ui::Rect b = bounds();
    if (image_)
        titleLabel_->setFrame(ui::Rect{{0, 32}, {b.width(), titleLabel_->font().lineHeight()}});
    else
        titleLabel_->setFrame(b);
}

// An 80 by 50 item with a 30 by 30 icon gives x 25 and yUp 10, so the icon's top is at 10, or at 5
// with a title. An empty rectangle means there is no icon.
ui::Rect CustomTabBarItem::imageRect() const
{
    if (!image_)
        return {};
    const ui::Rect b = bounds();
    const ui::Size size = image_->size();
    // Measured with y up from the bottom edge; the icon rises 5 points to leave room for a title.
    const double x = std::floor((b.width() - size.width) * 0.5);
    double yUp = std::floor((b.height() - size.height) * 0.5);
    if (!title().empty())
        yUp += 5;
    return ui::Rect{{x, b.height() - yUp - size.height}, size};
}

void CustomTabBarItem::drawRect(const ui::Rect&, gfx::Context& context)
{
    if (!image_)
        return;
    const ui::Rect rect = imageRect();
    if (!selectedByUser_) {
        context.drawImage(*image_, rect);
        return;
    }
    // The icon's silhouette in the tint, a white gloss over it, a soft shadow under it.
    context.save();
    context.setShadow(ui::Size{0, 1}, 3, ui::Color::black());
    context.drawImage(*image_, rect);
    context.restore();
    context.save();
    // Source-atop paints only where this context already has ink, so the icon's own shape masks
    // the tint and the gloss.
    context.setBlendMode(gfx::BlendMode::SourceAtop);
    context.setFillColor(selectedImageTintColor());
    context.fillRect(rect);
    // Two stops share 0.55 to make a hard edge: the white drops from 0.6 to nothing there, then
    // builds up again towards the bottom.
    const std::array<gfx::GradientStop, 5> gloss{{
        {0, ui::Color::grey(1, 0.8)},
        {0.55, ui::Color::grey(1, 0.6)},
        {0.55, ui::Color::grey(1, 0)},
        {0.7, ui::Color::grey(1, 0.1)},
        {1, ui::Color::grey(1, 0.5)},
    }};
    const double midX = rect.midX();
    // In the item's y-down space: from the icon's top edge, slightly left, to its bottom edge.
    context.clipToRect(rect);
    // For a 30 point high icon centred on x 40, the line starts at x 32.5 and ends at x 40.
    context.drawLinearGradient(gloss, {midX - rect.height() * 0.25, rect.minY()}, {midX, rect.maxY()});
    context.restore();
}

} // namespace tov
