// Buttons: values by state, content layout and the background image.
#include "uikit/UIButton.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// Keeps one record of values per control state and turns the record that fits the current state
// into a title label, an image view and a painted background. The setters write into the shared
// values_ map and call updateContent, as does a state change, so label and image view mirror the
// map and are not a source of their own. Layout then places both parts through placeContent, while
// drawRect looks up the background itself each time it paints. Sizes and colours are worked out on
// demand from the same lookups.
const Color kSystemTint = Color::rgb(0, 122 / 255.0, 1);

} // namespace

Ref<UIButton> UIButton::buttonWithType(UIButtonType type)
{
    return fd::make<UIButton>(Rect{}, type);
}

UIButton::UIButton() : UIButton(Rect{}) {}

UIButton::UIButton(const Rect& frame, UIButtonType type) : UIControl(frame), type_(type)
{
    setDrawsDirectly();
    setOpaque(false);
    // Both parts start hidden because no value is set yet; updateContent shows each one once it
    // has something to show.
    imageView_ = fd::make<UIImageView>();
    imageView_->setContentMode(UIViewContentMode::Center);
    imageView_->setHidden(true);
    titleLabel_ = fd::make<UILabel>();
    titleLabel_->setFont(gfx::Font::systemFont(15));
    titleLabel_->setLineBreakMode(gfx::LineBreakMode::TruncateMiddle);
    titleLabel_->setHidden(true);
    addSubview(imageView_);
    addSubview(titleLabel_);
}

UIButton::~UIButton() = default;

// Tries the exact state, then its selected part, then normal, and returns the first value that is
// set. Highlighted and selected together (1 | 4 = 5) tries the keys 5, 4 and 0. The getter must
// return something that tests false when empty, such as an optional or a Ref, since an empty value
// counts as not set and the search goes on.
template <class Get> auto UIButton::lookup(UIControlState state, Get get) const -> decltype(get(StateValues{}))
{
    for (UIControlState s : {state, state & UIControlState::Selected, UIControlState::Normal}) {
        auto it = values_.find(s);
        if (it == values_.end())
            continue;
        if (auto value = get(it->second))
            return value;
    }
    return {};
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state)
{
    // Indexing creates the state's record when it is missing. Storing nullopt clears the title but
    // leaves the record, which lookup passes over.
    values_[state].title = std::move(title);
    updateContent();
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const
{
    // An attributed title wins over a plain one, even when it is only the normal state's and the
    // plain title was set for this very state.
    if (auto attributed = attributedTitleForState(state))
        return attributed->string();
    return lookup(state, [](const StateValues& v) { return v.title; });
}

void UIButton::setAttributedTitle(std::optional<gfx::AttributedString> title, UIControlState state)
{
    values_[state].attributedTitle = std::move(title);
    updateContent();
}

std::optional<gfx::AttributedString> UIButton::attributedTitleForState(UIControlState state) const
{
    return lookup(state, [](const StateValues& v) { return v.attributedTitle; });
}

void UIButton::setTitleColor(std::optional<Color> color, UIControlState state)
{
    values_[state].titleColor = std::move(color);
    updateContent();
}

std::optional<Color> UIButton::titleColorForState(UIControlState state) const
{
    return lookup(state, [](const StateValues& v) { return v.titleColor; });
}

void UIButton::setTitleShadowColor(std::optional<Color> color, UIControlState state)
{
    values_[state].shadowColor = std::move(color);
    updateContent();
}

std::optional<Color> UIButton::titleShadowColorForState(UIControlState state) const
{
    return lookup(state, [](const StateValues& v) { return v.shadowColor; });
}

void UIButton::setImage(Ref<gfx::Image> image, UIControlState state)
{
    values_[state].image = std::move(image);
    updateContent();
}

Ref<gfx::Image> UIButton::imageForState(UIControlState state) const
{
    return lookup(state, [](const StateValues& v) { return v.image; });
}

void UIButton::setBackgroundImage(Ref<gfx::Image> image, UIControlState state)
{
    values_[state].background = std::move(image);
    updateContent();
}

Ref<gfx::Image> UIButton::backgroundImageForState(UIControlState state) const
{
    return lookup(state, [](const StateValues& v) { return v.background; });
}

// A colour set by the caller comes first, through the usual fallback, so a colour given for the
// normal state also replaces the built-in disabled and pressed colours below. Those apply only
// when lookup finds nothing.
Color UIButton::currentTitleColor() const
{
    if (auto color = titleColorForState(state()))
        return *color;
    if (type_ == UIButtonType::Custom)
        return Color::white();
    // Tested before the highlight, so a disabled button is grey even if its highlighted flag is
    // still set.
    if (!isEnabled())
        return Color::grey(0.6);
    return isHighlighted() ? kSystemTint.withAlpha(0.2) : kSystemTint;
}

void UIButton::setContentEdgeInsets(const EdgeInsets& insets)
{
    contentInsets_ = insets;
    setNeedsLayout();
}

void UIButton::setTitleEdgeInsets(const EdgeInsets& insets)
{
    titleInsets_ = insets;
    setNeedsLayout();
}

void UIButton::setImageEdgeInsets(const EdgeInsets& insets)
{
    imageInsets_ = insets;
    setNeedsLayout();
}

void UIButton::setAdjustsImageWhenHighlighted(bool adjusts)
{
    adjustsWhenHighlighted_ = adjusts;
    updateContent();
}

void UIButton::setAdjustsImageWhenDisabled(bool adjusts)
{
    adjustsWhenDisabled_ = adjusts;
    updateContent();
}

void UIButton::stateDidChange()
{
    // The base call asks for layout and redraw, which the background needs because drawRect picks
    // it by state; updateContent then refreshes the label and image view.
    UIControl::stateDidChange();
    updateContent();
}

// Copies the current state's values into the two subviews. Code that changes values_ or a flag
// used by dimsNow has to call this, or the button keeps showing the former content.
void UIButton::updateContent()
{
    const UIControlState s = state();
    if (auto attributed = attributedTitleForState(s))
        titleLabel_->setAttributedText(std::move(attributed));
    else
        titleLabel_->setText(titleForState(s).value_or(""));
    titleLabel_->setTextColor(currentTitleColor());
    titleLabel_->setShadowColor(titleShadowColorForState(s));
    // Reads the text back from the label, so one test serves both plain and attributed titles.
    titleLabel_->setHidden(titleLabel_->text().empty());
    Ref<gfx::Image> image = imageForState(s);
    imageView_->setImage(image);
    imageView_->setHidden(!image);
    imageView_->setDimmed(dimsNow(&StateValues::image));
    // The new title or image may differ in size from the last one, so the frames must be worked
    // out again.
    setNeedsLayout();
    contentDidChange();
}

// The member pointer lets one rule serve both the image and the background, each judged by its own
// pictures: a highlighted background does not stop the image from dimming.
bool UIButton::dimsNow(Ref<gfx::Image> StateValues::*picture) const
{
    // A picture given for the state itself is drawn as given: a disabled
    // button's own picture often marks the chosen one of a group.
    const auto own = [&](UIControlState s) {
        const auto it = values_.find(s);
        // Finding a record is not enough, since setting only a title for the state creates one
        // too; the picture in it must be non-null.
        return it != values_.end() && it->second.*picture;
    };
    return (isHighlighted() && adjustsWhenHighlighted_ && !own(UIControlState::Highlighted)) ||
           (!isEnabled() && adjustsWhenDisabled_ && !own(UIControlState::Disabled));
}

Size UIButton::titleSize() const
{
    // An empty title takes no room at all, not even a line's height, so an image-only button is
    // sized by its image.
    if (titleLabel_->text().empty())
        return {0, 0};
    return titleLabel_->sizeThatFits({0, 0});
}

// Lays the image and title side by side as one block, aligns that block, then shifts each part by
// its own insets. In a 100 by 40 content rectangle at the origin, a 20 by 20 image and a 50 by 18
// title make a block 70 wide; centred, it starts at x = 15, so the image lands at (15, 10) and the
// title at (35, 11). Either output pointer may be null.
void UIButton::placeContent(const Rect& content, Rect* imageRect, Rect* titleRect) const
{
    const Ref<gfx::Image> image = currentImage();
    const Size is = image ? image->size() : Size{0, 0};
    Size ts = titleSize();
    // The image keeps its full width and the title gives way: with 60 points of content and a 20
    // point image, a 50 point title is cut to 40. The max keeps the width from going negative when
    // the image alone is too wide.
    ts.width = std::min(ts.width, std::max(0.0, content.width() - is.width));
    const double total = is.width + ts.width;
    double x = content.minX();
    switch (contentHorizontalAlignment()) {
    case UIControlContentHorizontalAlignment::Center: x = content.minX() + (content.width() - total) / 2; break;
    case UIControlContentHorizontalAlignment::Right: x = content.maxX() - total; break;
    case UIControlContentHorizontalAlignment::Left:
    case UIControlContentHorizontalAlignment::Fill: break;
    }
    // Fill starts at the left edge and stretches only the title over what the image leaves; the
    // image keeps its size.
    if (contentHorizontalAlignment() == UIControlContentHorizontalAlignment::Fill)
        ts.width = std::max(0.0, content.width() - is.width);
    auto yFor = [&](double h) {
        switch (contentVerticalAlignment()) {
        case UIControlContentVerticalAlignment::Top: return content.minY();
        case UIControlContentVerticalAlignment::Bottom: return content.maxY() - h;
        // Fill also comes here: the title, made as tall as the content below, then starts at its
        // top, while the image stays centred.
        default: return content.midY() - h / 2;
        }
    };
    if (contentVerticalAlignment() == UIControlContentVerticalAlignment::Fill)
        ts.height = content.height();
    // Insets move a part away from the sides they name (half as far when centred).
    auto shift = [&](Rect r, const EdgeInsets& in) {
        const bool centredX = contentHorizontalAlignment() == UIControlContentHorizontalAlignment::Center;
        const bool centredY = contentVerticalAlignment() == UIControlContentVerticalAlignment::Center;
        // Centred with left 10 and right 0, the part moves 5 to the right; right-aligned, only the
        // right inset counts and pulls it left. The size stays as it was.
        r.origin.x += centredX ? (in.left - in.right) / 2
                               : (contentHorizontalAlignment() == UIControlContentHorizontalAlignment::Right ? -in.right
                                                                                                             : in.left);
        r.origin.y += centredY ? (in.top - in.bottom) / 2
                               : (contentVerticalAlignment() == UIControlContentVerticalAlignment::Bottom ? -in.bottom
                                                                                                          : in.top);
        return r;
    };
    if (imageRect)
        *imageRect = shift(Rect{{x, yFor(is.height)}, is}, imageInsets_);
    if (titleRect)
        *titleRect = shift(Rect{{x + is.width, yFor(ts.height)}, ts}, titleInsets_);
}

Rect UIButton::titleRectForContentRect(const Rect& contentRect) const
{
    Rect title;
    placeContent(contentRect, nullptr, &title);
    return title;
}

Rect UIButton::imageRectForContentRect(const Rect& contentRect) const
{
    Rect image;
    placeContent(contentRect, &image, nullptr);
    return image;
}

// The proposed size is ignored. Only the content insets add to the result, not those of the title
// or image, which merely shift their parts.
Size UIButton::sizeThatFits(Size) const
{
    const Ref<gfx::Image> image = currentImage();
    const Size is = image ? image->size() : Size{0, 0};
    const Size ts = titleSize();
    Size s{is.width + ts.width + contentInsets_.left + contentInsets_.right,
           std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom};
    // The background sets a minimum: content of 90 by 20 over a 120 by 30 background gives 120 by
    // 30.
    if (const Ref<gfx::Image> bg = currentBackgroundImage()) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

void UIButton::layoutSubviews()
{
    // Goes through the virtual method, so a subclass that overrides it moves the title and image
    // together.
    const Rect content = contentRectForBounds(bounds());
    Rect image, title;
    placeContent(content, &image, &title);
    imageView_->setFrame(image);
    titleLabel_->setFrame(title);
}

void UIButton::drawRect(const Rect&, gfx::Context& context)
{
    const Ref<gfx::Image> background = currentBackgroundImage();
    if (!background)
        return;
    const Rect r = backgroundRectForBounds(bounds());
    if (dimsNow(&StateValues::background))
        drawDimmedImage(context, *background, r);
    else
        context.drawImage(*background, r);
}

} // namespace tov::ui
