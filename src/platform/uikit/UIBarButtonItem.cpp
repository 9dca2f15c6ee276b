// Bar buttons: what they show and the view a bar makes of them.
#include "uikit/UIBarButtonItem.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/ActionSender.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// The texts of the system items, as the program's language has them.
std::optional<std::string> systemTitle(UIBarButtonSystemItem item)
{
    switch (item) {
    case UIBarButtonSystemItem::Done: return "完成";
    case UIBarButtonSystemItem::Cancel: return "取消";
    case UIBarButtonSystemItem::Edit: return "编辑";
    case UIBarButtonSystemItem::Save: return "存储";
    case UIBarButtonSystemItem::Undo: return "撤销";
    case UIBarButtonSystemItem::Redo: return "重做";
    // Add, Stop and the spaces have no text here; makeView gives the first two a drawn mark and
    // the spaces an empty view.
    default: return std::nullopt;
    }
}

// The add and stop marks, drawn in the tint.
Ref<gfx::Image> systemMark(UIBarButtonSystemItem item, const Color& tint)
{
    gfx::BitmapContext c(Size{22, 22}, gfx::Opacity::Transparent, 0);
    c.setStrokeColor(tint);
    c.setLineWidth(2);
    c.setLineCap(gfx::LineCap::Round);
    // Points are taken in pairs, one line to each pair. The round caps add 1 point at each end, so
    // the plus reaches from 2 to 20 and stays inside the 22-point image.
    static constexpr Point plus[4] = {{11, 3}, {11, 19}, {3, 11}, {19, 11}};
    static constexpr Point cross[4] = {{5, 5}, {17, 17}, {17, 5}, {5, 17}};
    c.strokeLineSegments(std::span<const Point>(item == UIBarButtonSystemItem::Add ? plus : cross, 4));
    return c.makeImage();
}

} // namespace

UIBarButtonItem::UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action)
    : style_(style), action_(std::move(action))
{
    setTitle(std::move(title));
}

UIBarButtonItem::UIBarButtonItem(Ref<gfx::Image> image, UIBarButtonItemStyle style, Action action)
    : style_(style), action_(std::move(action))
{
    setImage(std::move(image));
}

UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem item, Action action) : system_(item), action_(std::move(action))
{
    // The style is what makes makeView choose the bold font.
    if (item == UIBarButtonSystemItem::Done)
        style_ = UIBarButtonItemStyle::Done;
    setTitle(systemTitle(item));
}

UIBarButtonItem::UIBarButtonItem(Ref<UIView> customView) : customView_(std::move(customView)) {}

void UIBarButtonItem::setTarget(const Weak<fd::Object>& target, Action action)
{
    target_ = target;
    // Tells an item that never had a target from one whose target has gone; the weak pointer is
    // empty in both cases.
    bound_ = true;
    action_ = std::move(action);
}

void UIBarButtonItem::setAction(Action action)
{
    // No didChange() is needed: a button already made calls sendAction, which reads the current
    // action at the tap.
    target_.reset();
    bound_ = false;
    action_ = std::move(action);
}

void UIBarButtonItem::sendAction()
{
    if (!action_ || !isEnabled())
        return;
    const Ref<fd::Object> target = bound_ ? target_.lock() : nullptr;
    // A bound item whose target has been destroyed does nothing.
    if (bound_ && !target)
        return;
    // The action may drop the last outside reference to the item or its target, so both are held
    // until it returns. The item must itself be owned by a Ref for this to work.
    const Ref<fd::Object> keep = shared_from_this();
    const ActionSender::Scope sender(*this);
    action_(*this);
}

void UIBarButtonItem::setStyle(UIBarButtonItemStyle style)
{
    style_ = style;
    didChange();
}

void UIBarButtonItem::setCustomView(Ref<UIView> view)
{
    customView_ = std::move(view);
    didChange();
}

void UIBarButtonItem::setWidth(double width)
{
    // Zero or less lets makeView measure a button's width; a space takes the value as it is.
    width_ = width;
    didChange();
}

void UIBarButtonItem::setTintColor(std::optional<Color> colour)
{
    tint_ = std::move(colour);
    didChange();
}

void UIBarButtonItem::setBackButtonBackgroundImage(Ref<gfx::Image> image, UIControlState state)
{
    backImages_[state] = std::move(image);
    didChange();
}

Ref<gfx::Image> UIBarButtonItem::backButtonBackgroundImage(UIControlState state) const
{
    // A null image stored for a state counts as none, so that state falls back to the Normal
    // image, and to null if there is no such image.
    if (auto it = backImages_.find(state); it != backImages_.end() && it->second)
        return it->second;
    auto it = backImages_.find(UIControlState::Normal);
    return it == backImages_.end() ? nullptr : it->second;
}

Ref<UIView> UIBarButtonItem::makeView(const Color& barTint)
{
    // The same view is returned on each call, while the other kinds of item get a new view each
    // time.
    if (customView_)
        return customView_;
    if (system_ == UIBarButtonSystemItem::FlexibleSpace || system_ == UIBarButtonSystemItem::FixedSpace) {
        auto space = fd::make<UIView>(Rect{{0, 0}, {width_, 44}});
        // Touches must not stop at an invisible spacer.
        space->setUserInteractionEnabled(false);
        space->setBackgroundColor(std::nullopt);
        return space;
    }
    // The item's own tint goes before the bar's.
    const Color tint = tint_.value_or(barTint);
    auto button = fd::make<UIButton>(Rect{}, UIButtonType::Custom);
    button->setEnabled(isEnabled());
    const UITextAttributes attributes = titleTextAttributes(UIControlState::Normal).value_or(UITextAttributes{});
    const gfx::Font font = attributes.font.value_or(style_ == UIBarButtonItemStyle::Done ? gfx::Font::boldSystemFont(17)
                                                                                         : gfx::Font::systemFont(17));
    button->titleLabel().setFont(font);
    const Color colour = attributes.textColor.value_or(tint);
    button->setTitleColor(colour, UIControlState::Normal);
    // The factor multiplies the colour's own alpha, so a translucent title dims in proportion: 0.5
    // becomes 0.1 when highlighted and 0.175 when disabled.
    button->setTitleColor(colour.withAlpha(colour.alpha * 0.2), UIControlState::Highlighted);
    button->setTitleColor(colour.withAlpha(colour.alpha * 0.35), UIControlState::Disabled);
    // The mark takes the tint even when the title attributes set another text colour.
    if (system_ == UIBarButtonSystemItem::Add || system_ == UIBarButtonSystemItem::Stop)
        button->setImage(systemMark(*system_, tint), UIControlState::Normal);
    else if (image())
        button->setImage(image(), UIControlState::Normal);
    if (title())
        button->setTitle(*title(), UIControlState::Normal);
    button->setAccessibilityLabel(title().value_or(""));
    // The button may outlive the item, so it holds the item weakly, and a tap after the item has
    // gone does nothing.
    Weak<fd::Object> weak = weak_from_this();
    button->addAction(
        [weak](UIControl&, const UIEvent*) {
            if (auto self = std::static_pointer_cast<UIBarButtonItem>(weak.lock()))
                self->sendAction();
        },
        UIControlEvents::TouchUpInside);
    const Size fit = button->sizeThatFits({200, 44});
    // At least a finger wide.
    const double w = width_ > 0 ? width_ : std::max(30.0, std::ceil(fit.width) + (title() ? 8 : 10));
    button->setFrame({{0, 0}, {w, 44}});
    return button;
}

} // namespace tov::ui
