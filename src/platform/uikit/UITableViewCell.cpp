// Cell layout by style, accessories, selection and the delete confirmation.
#include "uikit/UITableViewCell.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// Builds a table row's views and places them. The constructor creates the labels its style needs,
// and the setters swap accessories, backgrounds, separators and the delete button, then mostly ask
// for a new layout instead of moving anything themselves. layoutSubviews then divides the width
// between delete button, accessory and content, and hands the content's bounds to layoutLabels,
// which places image and labels by style. Selection and highlight are two flags that share one
// background view, shown while either is set and the selection style allows it.
constexpr double kMargin = 15;
const Color kSelectedGrey = Color::grey(0.85);
const Color kDetailGrey = Color::grey(0.56);
const Color kTint = Color::rgb(0, 122 / 255.0, 1);
const Color kDeleteRed = Color::rgb(1, 59 / 255.0, 48 / 255.0);

// The mark an accessory type draws at the right of the cell.
class AccessoryMark : public UIView {
public:
    // The size comes from the parameter through a static function because type_ is not yet
    // initialised while the UIView base is being constructed.
    explicit AccessoryMark(UITableViewCellAccessoryType type) : UIView(Rect{{0, 0}, sizeFor(type)}), type_(type)
    {
        setOpaque(false);
        // Touches on the mark fall through to the cell, so tapping it acts like tapping the row.
        setUserInteractionEnabled(false);
    }
    static Size sizeFor(UITableViewCellAccessoryType type)
    {
        switch (type) {
        case UITableViewCellAccessoryType::DisclosureIndicator: return {8, 13};
        case UITableViewCellAccessoryType::Checkmark: return {14, 11};
        case UITableViewCellAccessoryType::DetailDisclosureButton: return {22, 22};
        case UITableViewCellAccessoryType::None: break;
        }
        return {};
    }
    void drawRect(const Rect&, gfx::Context& c) override
    {
        const Size s = bounds().size;
        c.setLineWidth(2);
        c.setLineCap(gfx::LineCap::Round);
        c.setLineJoin(gfx::LineJoin::Round);
        gfx::Path path;
        switch (type_) {
        case UITableViewCellAccessoryType::DisclosureIndicator:
            c.setStrokeColor(Color::grey(0.78));
            path.moveTo({1.5, 1.5});
            path.addLineTo({s.width - 1.5, s.height / 2});
            path.addLineTo({1.5, s.height - 1.5});
            c.stroke(path);
            break;
        case UITableViewCellAccessoryType::Checkmark:
            c.setStrokeColor(kTint);
            path.moveTo({1.5, s.height * 0.55});
            path.addLineTo({s.width * 0.38, s.height - 1.5});
            path.addLineTo({s.width - 1.5, 1.5});
            c.stroke(path);
            break;
        case UITableViewCellAccessoryType::DetailDisclosureButton: {
            c.setStrokeColor(kTint);
            c.setLineWidth(1);
            // A ring with a dot and a stem inside. At 22 wide the dot spans x 9.75 to 12.25 and
            // the stem x 10 to 12, both centred on 11.
            c.strokeEllipseInRect(bounds().insetBy(1, 1));
            c.setFillColor(kTint);
            c.fillEllipseInRect({{s.width / 2 - 1.25, 5.5}, {2.5, 2.5}});
            c.fillRect({{s.width / 2 - 1, 9.5}, {2, 7.5}});
            break;
        }
        case UITableViewCellAccessoryType::None: break;
        }
    }

private:
    UITableViewCellAccessoryType type_;
};

} // namespace

// Every style but Default creates detail_. layoutLabels relies on this and dereferences it without
// a check for the other three, so a new style must keep the two switches in step.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(Rect{{0, 0}, {320, 44}}), style_(style), reuseIdentifier_(std::move(reuseIdentifier))
{
    setBackgroundColor(Color::white());
    // Content that slides left for the delete button is cut off at the cell's edge.
    setClipsToBounds(true);
    content_ = fd::make<UIView>(bounds());
    // The content view and labels have no background of their own, so that the selected background
    // inserted beneath them shows through.
    content_->setBackgroundColor(std::nullopt);
    content_->setOpaque(false);
    addSubview(content_);
    image_ = fd::make<UIImageView>();
    content_->addSubview(image_);
    text_ = fd::make<UILabel>();
    text_->setBackgroundColor(std::nullopt);
    content_->addSubview(text_);
    switch (style) {
    case UITableViewCellStyle::Default: text_->setFont(gfx::Font::systemFont(17)); break;
    case UITableViewCellStyle::Subtitle:
        text_->setFont(gfx::Font::systemFont(16));
        detail_ = fd::make<UILabel>();
        detail_->setFont(gfx::Font::systemFont(12));
        break;
    case UITableViewCellStyle::Value1:
        text_->setFont(gfx::Font::systemFont(17));
        detail_ = fd::make<UILabel>();
        detail_->setFont(gfx::Font::systemFont(17));
        detail_->setTextColor(kDetailGrey);
        detail_->setTextAlignment(gfx::TextAlignment::Right);
        break;
    case UITableViewCellStyle::Value2:
        text_->setFont(gfx::Font::boldSystemFont(12));
        text_->setTextColor(kTint);
        text_->setTextAlignment(gfx::TextAlignment::Right);
        detail_ = fd::make<UILabel>();
        detail_->setFont(gfx::Font::systemFont(15));
        break;
    }
    if (detail_) {
        detail_->setBackgroundColor(std::nullopt);
        content_->addSubview(detail_);
    }
}

UITableViewCell::~UITableViewCell() = default;

void UITableViewCell::prepareForReuse()
{
    // Clears what belongs to the row the cell last showed. Text, image and accessory stay as they
    // are, so whoever takes the cell again has to set them.
    hideDeleteConfirmation();
    setHighlighted(false);
    setSelected(false);
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type)
{
    if (type == accessoryType_)
        return;
    accessoryType_ = type;
    if (accessoryMark_)
        accessoryMark_->removeFromSuperview();
    // The mark is made even while a custom accessory view is set, but it only enters the cell when
    // there is none. setAccessoryView puts it back once the custom view is cleared.
    accessoryMark_ = type == UITableViewCellAccessoryType::None ? nullptr : makeAccessory();
    if (accessoryMark_ && !accessoryView_)
        addSubview(accessoryMark_);
    setNeedsLayout();
}

Ref<UIView> UITableViewCell::makeAccessory() const
{
    return fd::make<AccessoryMark>(accessoryType_);
}

void UITableViewCell::setAccessoryView(Ref<UIView> view)
{
    if (accessoryView_)
        accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) {
        if (accessoryMark_)
            accessoryMark_->removeFromSuperview();
        addSubview(accessoryView_);
    } else if (accessoryMark_) {
        addSubview(accessoryMark_);
    }
    setNeedsLayout();
}

void UITableViewCell::setBackgroundView(Ref<UIView> view)
{
    // Index 0 places it behind the content. The selected background goes in directly below the
    // content, hence above this view.
    replaceSubview(backgroundView_, std::move(view), 0);
}

// Made on first request and kept afterwards. Asking for it does not show it; only
// updateSelectionBackground adds it to the cell.
Ref<UIView> UITableViewCell::selectedBackgroundView()
{
    if (!selectedBackground_) {
        selectedBackground_ = fd::make<UIView>(bounds());
        selectedBackground_->setBackgroundColor(kSelectedGrey);
    }
    return selectedBackground_;
}

void UITableViewCell::setSelectedBackgroundView(Ref<UIView> view)
{
    if (selectedBackground_)
        selectedBackground_->removeFromSuperview();
    selectedBackground_ = std::move(view);
    // Puts the new view on screen at once if the cell is selected or highlighted. After a null
    // view, the default grey one is made again when next needed.
    updateSelectionBackground(false);
}

void UITableViewCell::setSelected(bool selected, bool animated)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    updateSelectionBackground(animated);
}

void UITableViewCell::setHighlighted(bool highlighted, bool animated)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    updateSelectionBackground(animated);
}

void UITableViewCell::updateSelectionBackground(bool animated)
{
    // Either flag is enough, so clearing the highlight of a selected cell leaves the background in
    // place.
    const bool shown = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyle::None;
    text_->setHighlighted(shown);
    if (detail_)
        detail_->setHighlighted(shown);
    // Avoids creating a background merely to hide it, for cells that were never selected.
    if (!shown && !selectedBackground_)
        return;
    Ref<UIView> background = selectedBackgroundView();
    if (shown) {
        // A fade from an earlier deselection may still be running; it is stopped and the alpha
        // restored, or the background would stay faint or vanish.
        background->layer().removeAllAnimations();
        background->setAlpha(1);
        background->setFrame(bounds());
        if (background->superview() != this)
            insertSubviewBelow(background, content_.get());
        return;
    }
    if (background->superview() != this)
        return;
    if (!animated) {
        background->removeFromSuperview();
        return;
    }
    // Fades out; a new highlight before the end keeps it.
    Weak<UIView> weak = background;
    UIView::animateWithDuration(0.25, 0, UIViewAnimationOptions::AllowUserInteraction, [&] { background->setAlpha(0); },
                                [weak, this](bool finished) {
                                    auto b = weak.lock();
                                    // The flags are read again when the fade ends, since the cell
                                    // may have been selected or highlighted meanwhile.
                                    if (finished && b && !selected_ && !highlighted_)
                                        b->removeFromSuperview();
                                });
}

void UITableViewCell::setSeparatorInset(const EdgeInsets& inset)
{
    separatorInset_ = inset;
    setNeedsLayout();
}

void UITableViewCell::setSeparatorLines(bool top, std::optional<double> bottomInset, const Color& colour)
{
    // Layers are made the first time a line is shown, then hidden rather than removed, so a reused
    // cell can switch its lines without building new ones.
    auto line = [&](Ref<CALayer>& layer, bool shown) {
        if (!shown) {
            if (layer)
                layer->setHidden(true);
            return;
        }
        if (!layer) {
            layer = fd::make<CALayer>();
            this->layer().addSublayer(layer);
        }
        layer->setHidden(false);
        layer->setBackgroundColor(colour);
    };
    showTop_ = top;
    bottomInset_ = bottomInset;
    line(topLine_, top);
    // No inset means no bottom line, whereas an inset of 0 means a line across the full width.
    line(bottomLine_, bottomInset.has_value());
    setNeedsLayout();
}

void UITableViewCell::showDeleteConfirmation(const std::string& title, std::function<void()> pressed)
{
    if (!deleteButton_) {
        deleteButton_ = fd::make<UIButton>(Rect{}, UIButtonType::Custom);
        deleteButton_->setBackgroundColor(kDeleteRed);
        deleteButton_->titleLabel().setFont(gfx::Font::systemFont(17));
        addSubview(deleteButton_);
    }
    deleteButton_->setTitle(title, UIControlState::Normal);
    deleteButton_->setTitleColor(Color::white(), UIControlState::Normal);
    // The button may remain from an earlier call; its handlers are cleared first so that a tap
    // runs only the latest action.
    deleteButton_->removeTarget(nullptr, UIControlEvents::AllEvents);
    deleteButton_->addAction([pressed = std::move(pressed)](UIControl&, const UIEvent*) { pressed(); },
                             UIControlEvents::TouchUpInside);
    setNeedsLayout();
}

void UITableViewCell::hideDeleteConfirmation()
{
    if (!deleteButton_)
        return;
    deleteButton_->removeFromSuperview();
    // Dropping the button is also what tells layoutSubviews to give the width back and show the
    // accessory again.
    deleteButton_.reset();
    setNeedsLayout();
}

void UITableViewCell::layoutSubviews()
{
    const Rect b = bounds();
    const double scale = contentScaleFactor();
    // One device pixel: 0.5 points at scale 2, which puts the bottom line of a 44-point row at
    // 43.5.
    const double hairline = 1 / scale;
    double right = b.width();
    if (deleteButton_) {
        // The title's width plus 30 of padding: a title 34 wide gives a button 64 wide, at x 256
        // in a 320-point cell.
        const double w = std::ceil(deleteButton_->titleLabel().sizeThatFits({b.width(), b.height()}).width) + 30;
        deleteButton_->setFrame({{b.width() - w, 0}, {w, b.height()}});
        right = b.width() - w;
    }
    // The content slides left of the delete button, and the accessory with it.
    const double shift = b.width() - right;
    // A custom accessory view takes precedence over the mark.
    UIView* accessory = accessoryView_ ? accessoryView_.get() : accessoryMark_.get();
    double contentRight = right;
    if (accessory) {
        const Size s = accessory->frame().size;
        const double x = right - kMargin - s.width;
        accessory->setFrame({{x, std::round((b.height() - s.height) / 2)}, s});
        accessory->setHidden(deleteButton_ != nullptr);
        // layoutLabels takes kMargin off the right again, so adding it here leaves a gap of 10
        // before the accessory. With a mark 8 wide in a 320-point cell, x is 297, the content ends
        // at 302 and the labels at 287.
        contentRight = deleteButton_ ? right : x - 10 + kMargin;
    }
    content_->setFrame({{-shift, 0}, {contentRight, b.height()}});
    if (backgroundView_)
        backgroundView_->setFrame(b);
    if (selectedBackground_ && selectedBackground_->superview() == this)
        selectedBackground_->setFrame(b);
    layoutLabels(content_->bounds());
    if (topLine_)
        topLine_->setFrame({{0, 0}, {b.width(), hairline}});
    if (bottomLine_ && bottomInset_)
        bottomLine_->setFrame({{*bottomInset_, b.height() - hairline}, {b.width() - *bottomInset_, hairline}});
}

void UITableViewCell::layoutLabels(const Rect& content)
{
    const double h = content.height();
    double x = kMargin;
    if (const auto& image = image_->image()) {
        const Size s = image->size();
        // Width and height are each capped at the row height separately: a 60 by 30 image in a
        // 44-point row gets a 44 by 30 frame, and the text then starts at 74.
        const Size fit{std::min(s.width, h), std::min(s.height, h)};
        image_->setFrame({{kMargin, std::round((h - fit.height) / 2)}, fit});
        image_->setHidden(false);
        x = kMargin + fit.width + kMargin;
    } else {
        image_->setHidden(true);
    }
    // Never negative, even when image and margins use up a narrow cell.
    const double width = std::max(0.0, content.width() - x - kMargin);
    auto lineHeight = [](const UILabel& l) { return std::ceil(l.font().lineHeight()); };
    switch (style_) {
    case UITableViewCellStyle::Default: text_->setFrame({{x, 0}, {width, h}}); break;
    case UITableViewCellStyle::Subtitle: {
        const double th = lineHeight(*text_);
        // An empty detail takes no height, which centres the title alone. With line heights 20 and
        // 15 in a 44-point row, the title starts at 5 and the detail at 25.
        const double dh = detail_->text().empty() ? 0 : lineHeight(*detail_);
        const double top = std::round((h - th - dh) / 2);
        text_->setFrame({{x, top}, {width, th}});
        detail_->setFrame({{x, top + th}, {width, dh}});
        break;
    }
    case UITableViewCellStyle::Value1: {
        // The detail is measured first and may take the whole width; the title gets the rest less
        // a gap of 10. Of 290 points, a detail 60 wide sits at x 245 and leaves the title 220.
        const double dw = std::min(width, std::ceil(detail_->sizeThatFits({width, h}).width));
        detail_->setFrame({{x + width - dw, 0}, {dw, h}});
        text_->setFrame({{x, 0}, {std::max(0.0, width - dw - 10), h}});
        break;
    }
    case UITableViewCellStyle::Value2: {
        // The title column has a fixed width, so details line up from row to row: without an image
        // they start at 15 + 67 + 6 = 88.
        constexpr double kColumn = 67;
        text_->setFrame({{x, 0}, {kColumn, h}});
        detail_->setFrame({{x + kColumn + 6, 0}, {std::max(0.0, width - kColumn - 6), h}});
        break;
    }
    }
}

} // namespace tov::ui
