// The bar's look, its item stack, and the layout of the top item.
#include "uikit/UINavigationBar.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// Keeps a stack of items and turns the top one into views. Changes to the stack, to a watched
// item, to the tint or to the title attributes go through contentChanged, which only marks the bar
// dirty and asks for layout. The next layoutSubviews calls rebuild to gather the views anew and
// then places them, so several changes before one layout cost one rebuild. Look values are read
// through getters that fall back from the bar's own setting to the shared appearance. The
// background view and the hairline layer are made once and then just repainted or resized.
constexpr double kEdge = 8;
constexpr double kGap = 6;
constexpr double kFade = 0.3;
const Color kNavBarTint = Color::rgb(0, 122 / 255.0, 1);
const Color kNavBarGround = Color::grey(0.97);
const char* const kBackTitle = "返回";

Ref<gfx::Image> chevron(const Color& tint)
{
    // The stroke is 3 wide with round ends, so it reaches 1.5 past the points below: from 0.5 to
    // 11.5 across and 0.5 to 20.5 down, which just fits the 12 by 21 bitmap.
    gfx::BitmapContext c(Size{12, 21}, gfx::Opacity::Transparent, 0);
    c.setStrokeColor(tint);
    c.setLineWidth(3);
    c.setLineCap(gfx::LineCap::Round);
    c.setLineJoin(gfx::LineJoin::Round);
    gfx::Path path;
    path.moveTo({10, 2});
    path.addLineTo({2, 10.5});
    path.addLineTo({10, 19});
    c.stroke(path);
    return c.makeImage();
}

// Keeps the view's width and sets its height and place: in a bar 44 high a view of 30 lands at y
// 7, and one of 60 is cut to 44 at y 0.
void placeCentred(UIView& view, double x, double barHeight)
{
    const Size s = view.frame().size;
    const double h = std::min(s.height, barHeight);
    view.setFrame({{x, std::round((barHeight - h) / 2)}, {s.width, h}});
}

} // namespace

// Paints the bar's image or colour, reaching up behind the status bar.
class UINavigationBar::Background : public UIView {
public:
    explicit Background(UINavigationBar& bar) : bar_(&bar)
    {
        setUserInteractionEnabled(false);
        setContentMode(UIViewContentMode::Redraw);
    }
    void drawRect(const Rect&, gfx::Context& c) override
    {
        if (const Ref<gfx::Image> image = bar_->backgroundImage()) {
            c.drawImage(*image, bounds());
            return;
        }
        c.setFillColor(bar_->barTintColor().value_or(kNavBarGround));
        c.fillRect(bounds());
    }

private:
    UINavigationBar* bar_;
};

// One plain struct shared by all bars. Writing to it notifies no bar, so a new tint or title style
// shows at a bar's next rebuild, and a new background or shadow at its next layout.
UINavigationBarAppearance& UINavigationBar::appearance()
{
    static UINavigationBarAppearance shared;
    return shared;
}

UINavigationBar::UINavigationBar() : UINavigationBar(Rect{{0, 0}, {320, UIScreen::mainScreen().navigationBarHeight()}}) {}

UINavigationBar::UINavigationBar(const Rect& frame) : UIView(frame)
{
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    backgroundView_ = fd::make<Background>(*this);
    addSubview(backgroundView_);
    hairline_ = fd::make<CALayer>();
    layer().addSublayer(hairline_);
}

UINavigationBar::~UINavigationBar()
{
    for (const Ref<UINavigationItem>& item : items_)
        item->setChangeHandler(nullptr);
}

// ---- items -------------------------------------------------------------------------

void UINavigationBar::watch(UINavigationItem& item)
{
    // The handler holds the bar weakly, since the bar owns the items and a strong reference back
    // would keep both alive. One handler serves the item, its left and right buttons and its back
    // button.
    Weak<fd::Object> weak = weak_from_this();
    auto changed = [weak] {
        if (auto self = std::static_pointer_cast<UINavigationBar>(weak.lock()))
            self->contentChanged(false);
    };
    item.setChangeHandler(changed);
    for (const auto* list : {&item.leftBarButtonItems(), &item.rightBarButtonItems()}) {
        for (const Ref<UIBarButtonItem>& b : *list)
            b->setChangeHandler(changed);
    }
    if (item.backBarButtonItem())
        item.backBarButtonItem()->setChangeHandler(changed);
}

void UINavigationBar::contentChanged(bool animated)
{
    dirty_ = true;
    // An animated request sticks until the next layout: a push with a fade followed by a title
    // change before that layout still fades.
    animateNext_ = animateNext_ || animated;
    // Watched again on each change, because an item may have just gained buttons that have no
    // handler yet.
    for (const Ref<UINavigationItem>& item : items_)
        watch(*item);
    setNeedsLayout();
}

void UINavigationBar::setItems(std::vector<Ref<UINavigationItem>> items, bool animated)
{
    for (const Ref<UINavigationItem>& item : items_)
        item->setChangeHandler(nullptr);
    items_ = std::move(items);
    contentChanged(animated);
}

void UINavigationBar::pushNavigationItem(Ref<UINavigationItem> item, bool animated)
{
    if (!item)
        return;
    items_.push_back(std::move(item));
    contentChanged(animated);
}

Ref<UINavigationItem> UINavigationBar::popNavigationItemAnimated(bool animated)
{
    if (items_.empty())
        return nullptr;
    Ref<UINavigationItem> popped = items_.back();
    items_.pop_back();
    popped->setChangeHandler(nullptr);
    contentChanged(animated);
    if (UINavigationBarDelegate* d = delegate())
        d->navigationBarDidPopItem(*this, *popped);
    return popped;
}

void UINavigationBar::backPressed()
{
    UINavigationItem* top = topItem();
    if (!top || !backItem())
        return;
    // The delegate or the pop may drop the last outside reference to the bar, so it holds itself
    // until the method ends.
    const Ref<UIView> keep = ref();
    // A delegate that answers false may have changed the stack itself, as the navigation
    // controller does through setItems.
    if (UINavigationBarDelegate* d = delegate(); d && !d->navigationBarShouldPopItem(*this, *top))
        return;
    popNavigationItemAnimated(true);
}

// ---- look ----------------------------------------------------------------------------------

Color UINavigationBar::tintColor() const
{
    return tint_.value_or(appearance().tintColor.value_or(kNavBarTint));
}

void UINavigationBar::setTintColor(std::optional<Color> colour)
{
    tint_ = std::move(colour);
    // The tint is baked into the button views when they are made, so a new one needs a rebuild,
    // while a new bar colour needs just a repaint.
    contentChanged(false);
}

std::optional<Color> UINavigationBar::barTintColor() const
{
    return barTint_ ? barTint_ : appearance().barTintColor;
}

void UINavigationBar::setBarTintColor(std::optional<Color> colour)
{
    barTint_ = std::move(colour);
    backgroundView_->setNeedsDisplay();
}

Ref<gfx::Image> UINavigationBar::backgroundImage() const
{
    return background_ ? background_ : appearance().backgroundImage;
}

void UINavigationBar::setBackgroundImage(Ref<gfx::Image> image)
{
    background_ = std::move(image);
    backgroundView_->setNeedsDisplay();
    setNeedsLayout();
}

void UINavigationBar::setShadowImage(Ref<gfx::Image> image)
{
    // Storing null still fills the optional, and layoutSubviews then hides the hairline. The
    // appearance's image or the default line applies only until the first call here.
    shadow_ = std::move(image);
    setNeedsLayout();
}

UITextAttributes UINavigationBar::titleTextAttributes() const
{
    if (titleAttributes_)
        return *titleAttributes_;
    return appearance().titleTextAttributes.value_or(UITextAttributes{});
}

void UINavigationBar::setTitleTextAttributes(std::optional<UITextAttributes> attributes)
{
    titleAttributes_ = std::move(attributes);
    contentChanged(false);
}

bool UINavigationBar::isTranslucent() const
{
    return translucent_.value_or(false);
}

void UINavigationBar::setBackgroundExtension(double points)
{
    extension_ = points;
    setNeedsLayout();
}

Color UINavigationBar::barButtonTint() const
{
    return tintColor();
}

Size UINavigationBar::sizeThatFits(Size size) const
{
    return {size.width, UIScreen::mainScreen().navigationBarHeight()};
}

// ---- layout ---------------------------------------------------------------------------------

void UINavigationBar::rebuild()
{
    // The old views are collected before the fields are cleared, so they stay alive and can be
    // faded out or removed below.
    std::vector<Ref<UIView>> leaving;
    for (const Ref<UIView>& v : left_)
        leaving.push_back(v);
    for (const Ref<UIView>& v : right_)
        leaving.push_back(v);
    for (const Ref<UIView>& v : {Ref<UIView>(back_), Ref<UIView>(title_), titleView_}) {
        if (v)
            leaving.push_back(v);
    }
    left_.clear();
    right_.clear();
    back_.reset();
    title_.reset();
    titleView_.reset();

    std::vector<Ref<UIView>> coming;
    if (UINavigationItem* top = topItem()) {
        const Color tint = barButtonTint();
        for (const Ref<UIBarButtonItem>& item : top->leftBarButtonItems())
            left_.push_back(item->makeView(tint));
        if (UINavigationItem* below = backItem();
            below && !top->hidesBackButton() && (left_.empty() || top->leftItemsSupplementBackButton())) {
            const Ref<UIBarButtonItem>& backItem = below->backBarButtonItem();
            // The text is the back item's title, else the title of the item below, else the
            // default. A title set to an empty string counts as set and leaves the button with
            // just its image.
            const std::string text = backItem && backItem->title() ? *backItem->title() : below->title().value_or(kBackTitle);
            back_ = fd::make<UIButton>(Rect{}, UIButtonType::Custom);
            back_->titleLabel().setFont(gfx::Font::systemFont(17));
            back_->setTitleColor(tint, UIControlState::Normal);
            back_->setTitleColor(tint.withAlpha(0.2), UIControlState::Highlighted);
            back_->setAccessibilityLabel(kBackTitle);
            if (!text.empty())
                back_->setTitle(text, UIControlState::Normal);
            Size size = back_->sizeThatFits({200, UIScreen::mainScreen().navigationBarHeight()});
            if (Ref<gfx::Image> image = backItem ? backItem->backButtonBackgroundImage(UIControlState::Normal) : nullptr) {
                back_->setBackgroundImage(image, UIControlState::Normal);
                if (auto pressed = backItem->backButtonBackgroundImage(UIControlState::Highlighted); pressed != image)
                    back_->setBackgroundImage(pressed, UIControlState::Highlighted);
                // An image 30 wide and text 40 wide give max(30, 64), so 64; with a short text the
                // button is still as wide as its image.
                size = {std::max(image->size().width, size.width + 24), std::max(image->size().height, size.height)};
            } else {
                back_->setImage(chevron(tint), UIControlState::Normal);
                back_->setTitleEdgeInsets({0, kGap, 0, 0});
                size = back_->sizeThatFits({200, UIScreen::mainScreen().navigationBarHeight()});
                size.width += kGap;
            }
            back_->setFrame({{0, 0}, {std::ceil(size.width), std::min(UIScreen::mainScreen().navigationBarHeight(), std::ceil(size.height))}});
            // Weak again: the bar holds the button and the button holds this action.
            Weak<fd::Object> weak = weak_from_this();
            back_->addAction(
                [weak](UIControl&, const UIEvent*) {
                    if (auto self = std::static_pointer_cast<UINavigationBar>(weak.lock()))
                        self->backPressed();
                },
                UIControlEvents::TouchUpInside);
        }
        for (const Ref<UIBarButtonItem>& item : top->rightBarButtonItems())
            right_.push_back(item->makeView(tint));
        if (top->titleView()) {
            titleView_ = top->titleView();
        } else {
            title_ = fd::make<UILabel>();
            const UITextAttributes a = titleTextAttributes();
            title_->setFont(a.font.value_or(gfx::Font::boldSystemFont(17)));
            title_->setTextColor(a.textColor.value_or(Color::black()));
            title_->setTextAlignment(gfx::TextAlignment::Center);
            if (a.shadowColor) {
                title_->setShadowColor(a.shadowColor);
                title_->setShadowOffset(a.shadowOffset);
            }
            title_->setText(top->title().value_or(""));
        }
        for (const auto& v : left_)
            coming.push_back(v);
        for (const auto& v : right_)
            coming.push_back(v);
        for (const Ref<UIView>& v : {Ref<UIView>(back_), Ref<UIView>(title_), titleView_}) {
            if (v)
                coming.push_back(v);
        }
    }
    // A view that stays (a custom view shown again) neither leaves nor fades.
    std::erase_if(leaving, [&](const Ref<UIView>& v) { return std::find(coming.begin(), coming.end(), v) != coming.end(); });
    for (const Ref<UIView>& v : coming) {
        if (v->superview() != this)
            addSubview(v);
    }
    if (!animateNext_) {
        for (const Ref<UIView>& v : leaving)
            v->removeFromSuperview();
        return;
    }
    for (const Ref<UIView>& v : coming)
        v->setAlpha(0);
    UIView::animateWithDuration(
        kFade, 0, UIViewAnimationOptions::AllowUserInteraction,
        [&] {
            for (const Ref<UIView>& v : leaving)
                v->setAlpha(0);
            for (const Ref<UIView>& v : coming)
                v->setAlpha(1);
        },
        [leaving](bool) {
            // The completion has its own copy of the list, as it can run after rebuild has
            // returned. Alpha goes back to 1 so that a custom view used again later is not
            // invisible.
            for (const Ref<UIView>& v : leaving) {
                v->removeFromSuperview();
                v->setAlpha(1);
            }
        });
}

void UINavigationBar::layoutSubviews()
{
    if (dirty_) {
        // Cleared before rebuild, so that a change reported while the views are being made marks
        // the bar dirty again. animateNext_ is cleared after it, because rebuild reads it.
        dirty_ = false;
        rebuild();
        animateNext_ = false;
    }
    const Rect b = bounds();
    const double h = b.height();
    // With an extension of 20 and a bar 44 high the background starts at y -20 and is 64 high.
    backgroundView_->setFrame({{0, -extension_}, {b.width(), h + extension_}});
    backgroundView_->setNeedsDisplay();
    // One device pixel, so 0.5 points at a scale of 2.
    const double hairline = 1 / contentScaleFactor();
    if (shadow_ || appearance().shadowImage) {
        const Ref<gfx::Image> image = shadow_ ? *shadow_ : *appearance().shadowImage;
        hairline_->setHidden(!image || image->size().height <= 0);
        if (image)
            hairline_->setContents(image);
        hairline_->setBackgroundColor(std::nullopt);
        hairline_->setFrame({{0, h}, {b.width(), image ? image->size().height : 0}});
    } else {
        hairline_->setHidden(false);
        hairline_->setContents(nullptr);
        hairline_->setBackgroundColor(Color::grey(0, 0.3));
        hairline_->setFrame({{0, h}, {b.width(), hairline}});
    }
    // From the left edge inwards: a back button 60 wide spans 8 to 68 and the next view starts at
    // 74.
    double x = kEdge;
    if (back_) {
        placeCentred(*back_, x, h);
        x = back_->frame().maxX() + kGap;
    }
    for (const Ref<UIView>& v : left_) {
        placeCentred(*v, x, h);
        x = v->frame().maxX() + kGap;
    }
    // From the right edge inwards, so the first right item is the outermost: in a bar 320 wide a
    // first button 40 wide starts at 272.
    double xr = b.width() - kEdge;
    for (const Ref<UIView>& v : right_) {
        xr -= v->frame().width();
        placeCentred(*v, xr, h);
        xr -= kGap;
    }
    UIView* title = titleView_ ? titleView_.get() : title_.get();
    if (!title)
        return;
    double w = titleView_ ? titleView_->frame().width() : std::ceil(title_->sizeThatFits({b.width(), h}).width);
    w = std::min(w, std::max(0.0, xr - x));
    // Centred on the bar where the buttons leave room, else between them.
    double tx = std::round((b.width() - w) / 2);
    // In a bar 320 wide with x 100, xr 312 and w 200, centring gives 60, which is moved to 100.
    // The max keeps the upper bound from falling below x when the two sides overlap, as std::clamp
    // requires.
    tx = std::clamp(tx, x, std::max(x, xr - w));
    // A label takes the full height because it centres its own text; a title view keeps its
    // height, up to the bar's.
    const double th = titleView_ ? std::min(h, titleView_->frame().height()) : h;
    title->setFrame({{tx, std::round((h - th) / 2)}, {w, th}});
}

} // namespace tov::ui
