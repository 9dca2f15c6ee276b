// Growing with the text: line limits measured in the font, the height rule
// and its delegate calls, return and delete handling.
#include "ui/ExpandingTextView.h"

#include "device/Device.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <cmath>
#include <limits>

namespace tov {

using ui::EdgeInsets;
using ui::Rect;

namespace {

// Grows a text field with its text between a minimum and a maximum height. An inner text view
// holds the text and reports edits through a Forwarder to the outer view, where textViewDidChange
// works out the wanted height, resizes the parts and tells the delegate. Both limits are heights
// measured by putting probe text into the inner view, so they depend on its font and are measured
// again when setFont changes it. The plain text settings pass straight to the inner view.
constexpr double kHeightAnimationSeconds = 0.2;

bool modernSystem()
{
    // Takes the digits before the first dot, so "10.3" gives 10; without a dot the whole string is
    // used. Text that is no number gives 0 and counts as an older system.
    const std::string version = device::Device::systemVersion();
    return std::atoi(version.substr(0, version.find('.')).c_str()) >= 7;
}

// The inner view's rectangle in a view of `size`.
Rect innerRect(ui::Size size, double height)
{
    // For a size of 320 and a height of 44, a modern system gives x 0, width 316 and height 36; an
    // older one gives x -2 and width 320.
    const double inset = modernSystem() ? 4 : 2;
    return {{-4 + inset, 0}, {size.width + 4 - 2 * inset, height - 8}};
}

} // namespace

// ---- the inner view -----------------------------------------------------------------------

void ExpandingTextViewInternal::setContentInset(const EdgeInsets& inset)
{
    EdgeInsets corrected = inset;
    // The top is -4 whatever the caller passes, and a bottom above 12 becomes 4: {4, 0, 20, 0} is
    // stored as {-4, 0, 4, 0}.
    corrected.top = -4;
    if (corrected.bottom > 12)
        corrected.bottom = 4;
    UITextView::setContentInset(corrected);
}

void ExpandingTextViewInternal::didScroll()
{
    // The offset setter is not open to subclasses: the inset follows right
    // after each offset change instead of just before it.
    if (isDragging() || isDecelerating()) {
        // Calls the base setter so that these values skip the corrections of the override above.
        UITextView::setContentInset({-4, contentInset().left, 0, contentInset().right});
    } else if (isScrollEnabled() &&
               contentOffset().y < contentSize().height - frame().height() + contentInset().bottom) {
        // Reached when the text is not being dragged and stands short of its end. With content 200
        // high, a frame of 80 and a bottom inset of 4, the end is at 124, so an offset of 100
        // comes here.
        UITextView::setContentInset({-4, 0, modernSystem() ? 4.0 : 12.0, 0});
    }
    UITextView::didScroll();
}

// ---- set-up ---------------------------------------------------------------------------------

class ExpandingTextView::Forwarder : public ui::UITextViewDelegate {
public:
    // The outer view holds this object through forwarder_, so a plain reference back avoids a
    // cycle of ownership. It must not be called once the owner is gone.
    explicit Forwarder(ExpandingTextView& owner) : owner_(owner) {}
    bool textViewShouldBeginEditing(ui::UITextView& v) override { return owner_.textViewShouldBeginEditing(v); }
    bool textViewShouldEndEditing(ui::UITextView& v) override { return owner_.textViewShouldEndEditing(v); }
    void textViewDidBeginEditing(ui::UITextView& v) override { owner_.textViewDidBeginEditing(v); }
    void textViewDidEndEditing(ui::UITextView& v) override { owner_.textViewDidEndEditing(v); }
    void textViewDidChangeSelection(ui::UITextView& v) override { owner_.textViewDidChangeSelection(v); }
    bool shouldChangeTextInRange(ui::UITextView& v, fd::text::Range range, std::string_view text) override
    {
        return owner_.shouldChangeTextInRange(v, range, text);
    }
    void textViewDidChange(ui::UITextView& v) override { owner_.textViewDidChange(v); }

private:
    ExpandingTextView& owner_;
};

ui::Ref<gfx::Image> ExpandingTextView::fieldBackgroundImage()
{
    // Drawn once, at the first call, and shared by later ones.
    static const ui::Ref<gfx::Image> image = [] {
        gfx::BitmapContext c(ui::Size{24, 24}, gfx::Opacity::Transparent, 2);
        // The half-point inset keeps the whole 1-point outline inside the 24-point bitmap.
        gfx::Path field = gfx::Path::roundedRect({{0.5, 0.5}, {23, 23}}, 6);
        c.setFillColor(ui::Color::white());
        c.fill(field);
        c.setStrokeColor(ui::Color::grey(0.72));
        c.setLineWidth(1);
        c.stroke(field);
        // Fixed edges of 8 hold the corners of radius 6 unstretched and leave the middle 8 points
        // to stretch.
        return c.makeImage()->resizable({8, 8, 8, 8});
    }();
    return image;
}

ExpandingTextView::ExpandingTextView(const Rect& frame, ExpandingTextViewBackground background,
                                     ExpandingTextViewOrigin origin)
    : UIView(frame), forwarder_(std::make_shared<Forwarder>(*this))
{
    setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth);
    const double innerY = origin == ExpandingTextViewOrigin::Code ? 4 : 0;
    internal_ = fd::make<ExpandingTextViewInternal>(Rect{{frame.minX(), innerY}, frame.size});
    internal_->setDelegate(forwarder_);
    internal_->setFont(gfx::Font::systemFont(17));
    internal_->setContentInset({4, 0, 4, 0});
    // Stands in as one line of text, so that the fitted height below can serve as the first
    // minimum until setMinimumNumberOfLines measures its own.
    internal_->setText("-");
    internal_->setScrollEnabled(false);
    internal_->setOpaque(false);
    internal_->setBackgroundColor(ui::Color::white());
    internal_->setShowsHorizontalScrollIndicator(false);
    internal_->UIView::sizeToFit();
    internal_->layer().setCornerRadius(3);

    placeholderLabel_ = fd::make<ui::UILabel>(Rect{{8, 3}, {frame.width() - 16, 30}});
    placeholderLabel_->setFont(internal_->font());
    placeholderLabel_->setBackgroundColor(ui::Color::clear());
    placeholderLabel_->setTextColor(ui::Color::grey(0.5));
    internal_->addSubview(placeholderLabel_);

    background_ = fd::make<ui::UIImageView>(frame);
    if (background == ExpandingTextViewBackground::Image && origin == ExpandingTextViewOrigin::Code)
        background_->setImage(fieldBackgroundImage());
    addSubview(background_);
    addSubview(internal_);

    minimumHeight_ = static_cast<int>(internal_->frame().height());
    setMinimumNumberOfLines(1);
    animateHeightChange_ = true;
    // sizeToFit does nothing while there is text, so the text must be emptied before the last call
    // below can give the view its minimum height.
    internal_->setText({});
    setMaximumNumberOfLines(13);
    internal_->setScrollEnabled(true);
    sizeToFit();
}

ExpandingTextView::~ExpandingTextView() = default;

// ---- line limits ------------------------------------------------------------------------------

int ExpandingTextView::measureLines(int lines)
{
    ExpandingTextViewInternal& inner = *internal_;
    const fd::text::Range selection = inner.selectedRange();
    const std::string saved = inner.text();
    const bool scrolled = inner.isScrollEnabled();
    inner.setHidden(true);
    // Without a delegate the probe text is not reported as an edit, which would resize the view in
    // the middle of the measurement.
    inner.setDelegate({});
    inner.setScrollEnabled(false);
    std::string probe = "-";
    for (int i = 0; i < lines - 2; ++i)
        probe += "\n|W|";
    inner.setText(probe);
    // The width is the present one and the height unlimited, so the result is the full height the
    // probe needs.
    const ui::Size width{inner.bounds().width(), std::numeric_limits<double>::max()};
    const int height = static_cast<int>(modernSystem() ? inner.sizeThatFits(width).height : inner.contentSize().height);
    inner.setScrollEnabled(modernSystem() || scrolled);
    inner.setText(saved);
    inner.setHidden(false);
    // The selection goes back after the text it refers to, and the delegate last, so that none of
    // the restoring is reported to it.
    inner.setSelectedRange(selection);
    inner.setDelegate(forwarder_);
    return height;
}

void ExpandingTextView::setMaximumNumberOfLines(int lines)
{
    maximumHeight_ = measureLines(lines);
    maximumNumberOfLines_ = lines;
    // The new limit has to be applied even if the inner view already has the wanted height.
    forceSizeUpdate_ = true;
    textViewDidChange();
}

void ExpandingTextView::setMinimumNumberOfLines(int lines)
{
    minimumHeight_ = measureLines(lines);
    // Resizes only an empty field; one with text takes the new minimum into account at its next
    // textViewDidChange.
    sizeToFit();
    minimumNumberOfLines_ = lines;
}

// ---- geometry ------------------------------------------------------------------------------------

void ExpandingTextView::layoutParts(const Rect& frame)
{
    // The background is 8 shorter than the frame, like the inner view: both are 36 high in a frame
    // of 44.
    background_->setFrame({{0, 0}, {frame.width(), frame.height() - 8}});
    internal_->setFrame(innerRect(frame.size, frame.height()));
}

void ExpandingTextView::setFrame(const Rect& frame)
{
    layoutParts(frame);
    // A new width can wrap the text differently, so the next textViewDidChange must not skip the
    // resizing because the height looks right.
    forceSizeUpdate_ = true;
    UIView::setFrame(frame);
}

void ExpandingTextView::sizeToFit()
{
    if (!text().empty())
        return;
    Rect f = frame();
    f.size.height = minimumHeight_;
    setFrame(f);
}

// ---- following the text ------------------------------------------------------------------------------

void ExpandingTextView::textViewDidChange(ui::UITextView&)
{
    textViewDidChange();
}

// Works out the height for the present text, applies it if needed and reports to the delegate. The
// reference taken first also keeps the view alive if a delegate call drops the last other one.
void ExpandingTextView::textViewDidChange()
{
    // Also run while the view is being made, before anyone holds it.
    const auto keep = weak_from_this().lock();
    ExpandingTextViewInternal& inner = *internal_;
    const bool empty = inner.text().empty();
    if (empty)
        inner.setContentOffset({0, 0});
    placeholderLabel_->setAlpha(empty ? 1 : 0);

    double wanted = 0;
    if (modernSystem()) {
        gfx::TextBox box;
        // The 12 points are left out of the wrapping width, and the floor of 1 keeps the box
        // positive in a very narrow view.
        box.width = std::max(1.0, inner.bounds().width() - 12);
        box.height = maximumHeight_;
        const double text = empty ? 0 : gfx::TextMeasurer::current().measure(inner.text(), inner.font(), box).height;
        // A measured text height of 40.6 gives 57.6, which is cut to 57 below.
        wanted = text + 17;
    } else {
        wanted = inner.contentSize().height;
    }
    int h = static_cast<int>(wanted);
    // An empty field takes the minimum height, whatever was measured.
    if (h < minimumHeight_ || empty)
        h = minimumHeight_;

    if (inner.frame().height() != h || forceSizeUpdate_) {
        // Cleared before the change runs, because setFrame inside it sets the flag again for the
        // next text change.
        forceSizeUpdate_ = false;
        // With a maximum of 100 and an inner view 92 high, a wanted 140 becomes 100. The frame is
        // capped further down in any case; this cap decides the height the delegate is told.
        if (h > maximumHeight_ && inner.frame().height() <= maximumHeight_)
            h = maximumHeight_;
        // Uses the local variables by reference, so it has to run before this method returns.
        auto change = [&] {
            if (ExpandingTextViewDelegate* d = delegate())
                d->expandingTextViewWillChangeHeight(*this, static_cast<float>(h));
            Rect f = frame();
            f.size.height = std::min(h, maximumHeight_);
            setFrame(f);
            layoutParts(f);
            // The inner view's override turns the top of -1 into -4 and keeps the bottom of -1.
            inner.setContentInset({-1, 0, -1, 0});
        };
        // Nothing to animate while the view is being made.
        if (animateHeightChange_ && keep) {
            // The completion runs later and may outlast the view; a weak reference lets the view
            // go, and the final delegate call is then left out.
            const fd::Weak<fd::Object> weak = weak_from_this();
            ui::UIView::animateWithDuration(
                kHeightAnimationSeconds, 0, ui::UIViewAnimationOptions::BeginFromCurrentState, change, [weak](bool) {
                    if (auto self = std::dynamic_pointer_cast<ExpandingTextView>(weak.lock()))
                        self->growDidStop();
                });
        } else {
            // Without animation the two height calls to the delegate follow each other directly,
            // around the resizing.
            change();
            if (ExpandingTextViewDelegate* d = delegate())
                d->expandingTextViewDidChangeHeight(*this, static_cast<float>(h));
        }
        if (modernSystem()) {
            inner.setScrollEnabled(true);
        } else if (h >= maximumHeight_) {
            // On older systems scrolling is on only at the maximum height, and the indicators
            // flash just when it is switched on, not at every further edit.
            if (!inner.isScrollEnabled()) {
                inner.setScrollEnabled(true);
                inner.flashScrollIndicators();
            }
        } else {
            inner.setScrollEnabled(false);
        }
    }
    // Also called when the height stayed the same, and for changes made through setText or
    // setMaximumNumberOfLines.
    if (ExpandingTextViewDelegate* d = delegate())
        d->expandingTextViewDidChange(*this);
}

void ExpandingTextView::growDidStop()
{
    // Reports the height the frame has when the animation ends, which may differ from the one it
    // began with if the text changed meanwhile.
    if (ExpandingTextViewDelegate* d = delegate())
        d->expandingTextViewDidChangeHeight(*this, static_cast<float>(frame().height()));
}

// ---- the inner view's text and settings ---------------------------------------------------------------

const std::string& ExpandingTextView::text() const
{
    return internal_->text();
}

void ExpandingTextView::setText(std::string text)
{
    internal_->setText(std::move(text));
    // Sizes the view here instead of relying on the inner view to report text set by code.
    textViewDidChange();
}

void ExpandingTextView::clearText()
{
    setText({});
    textViewDidChange();
}

const gfx::Font& ExpandingTextView::font() const
{
    return internal_->font();
}

void ExpandingTextView::setFont(const gfx::Font& font)
{
    internal_->setFont(font);
    // Both limits are heights measured in the previous font, so the stored line counts are
    // measured again in the new one.
    setMaximumNumberOfLines(maximumNumberOfLines_);
    setMinimumNumberOfLines(minimumNumberOfLines_);
}

const ui::Color& ExpandingTextView::textColor() const
{
    return internal_->textColor();
}

void ExpandingTextView::setTextColor(const ui::Color& color)
{
    internal_->setTextColor(color);
}

gfx::TextAlignment ExpandingTextView::textAlignment() const
{
    return internal_->textAlignment();
}

void ExpandingTextView::setTextAlignment(gfx::TextAlignment alignment)
{
    internal_->setTextAlignment(alignment);
}

fd::text::Range ExpandingTextView::selectedRange() const
{
    return internal_->selectedRange();
}

void ExpandingTextView::setSelectedRange(fd::text::Range range)
{
    internal_->setSelectedRange(range);
}

bool ExpandingTextView::isEditable() const
{
    return internal_->isEditable();
}

void ExpandingTextView::setEditable(bool editable)
{
    internal_->setEditable(editable);
}

ui::UIDataDetectorTypes ExpandingTextView::dataDetectorTypes() const
{
    return internal_->dataDetectorTypes();
}

void ExpandingTextView::setDataDetectorTypes(ui::UIDataDetectorTypes types)
{
    internal_->setDataDetectorTypes(types);
}

ui::UIReturnKeyType ExpandingTextView::returnKeyType() const
{
    return internal_->returnKeyType();
}

void ExpandingTextView::setReturnKeyType(ui::UIReturnKeyType type)
{
    internal_->setReturnKeyType(type);
}

void ExpandingTextView::scrollRangeToVisible(fd::text::Range range)
{
    internal_->scrollRangeToVisible(range);
}

void ExpandingTextView::setPlaceholder(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    // Changes the wording only; whether the label can be seen depends on its alpha, which
    // textViewDidChange sets.
    placeholderLabel_->setText(placeholder_);
}

void ExpandingTextView::setDefaultLeft(bool left)
{
    defaultLeft_ = left;
    // Passing false only records the flag and leaves the present alignment as it is.
    if (left)
        internal_->setTextAlignment(gfx::TextAlignment::Left);
}

bool ExpandingTextView::becomeFirstResponder()
{
    // The keyboard focus belongs to the inner view, since that is where the text is edited.
    return internal_->becomeFirstResponder();
}

bool ExpandingTextView::resignFirstResponder()
{
    UIView::resignFirstResponder();
    // The result is the inner view's answer; that of the base class is not used.
    return internal_->resignFirstResponder();
}

// ---- editing -------------------------------------------------------------------------------------------

bool ExpandingTextView::textViewShouldBeginEditing(ui::UITextView&)
{
    ExpandingTextViewDelegate* d = delegate();
    // Without a delegate editing may begin.
    return !d || d->expandingTextViewShouldBeginEditing(*this);
}

bool ExpandingTextView::textViewShouldEndEditing(ui::UITextView&)
{
    ExpandingTextViewDelegate* d = delegate();
    // Without a delegate editing may end.
    return !d || d->expandingTextViewShouldEndEditing(*this);
}

void ExpandingTextView::textViewDidBeginEditing(ui::UITextView&)
{
    if (ExpandingTextViewDelegate* d = delegate())
        d->expandingTextViewDidBeginEditing(*this);
    // Puts the caret at the end, after the delegate has been told. The position counts UTF-16
    // units, not bytes: "é" counts 1, though it takes 2 bytes in UTF-8.
    internal_->setSelectedRange({fd::text::utf16Length(text()), 0});
}

void ExpandingTextView::textViewDidEndEditing(ui::UITextView&)
{
    if (ExpandingTextViewDelegate* d = delegate())
        d->expandingTextViewDidEndEditing(*this);
}

void ExpandingTextView::textViewDidChangeSelection(ui::UITextView&)
{
    if (ExpandingTextViewDelegate* d = delegate())
        d->expandingTextViewDidChangeSelection(*this);
}

bool ExpandingTextView::shouldChangeTextInRange(ui::UITextView&, fd::text::Range, std::string_view replacement)
{
    // An empty replacement is a deletion, and in an empty field there is nothing to delete.
    if (replacement.empty() && text().empty())
        return false;
    // Only a lone line break counts as the return key; pasted text that merely contains one goes
    // in as it is.
    if (replacement != "\n")
        return true;
    ExpandingTextViewDelegate* d = delegate();
    const std::optional<bool> taken = d ? d->expandingTextViewShouldReturn(*this) : std::nullopt;
    // The line break is kept out only when the delegate answers true. With false, no answer or no
    // delegate it is inserted.
    return !taken.value_or(false);
}

} // namespace tov
