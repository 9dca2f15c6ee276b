// Text views: multi-line editing in a scroll view.
#include "uikit/UITextView.h"

#include "foundation/NotificationCenter.h"
#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

// The phone's link blue.
const Color kLinkColor = Color::rgb(0, 122 / 255.0, 1);

} // namespace

// Only the height is worked out here; the width comes back as given. With the default inset, a
// width of 200 gives a text box 200 - 0 - 0 - 10 = 190 wide, and text 14.3 high gives 14.3 + 8 + 8
// = 30.3, rounded up to 31 so that the last line is not cut.
Size UITextView::fittingSize(const gfx::AttributedString& text, Size size, const gfx::Font& font,
                             const EdgeInsets& inset)
{
    gfx::TextBox box;
    // A view made without a frame has width 0, and the padding would make the box negative; the
    // floor of 1 keeps a positive width to wrap in.
    box.width = std::max(1.0, size.width - inset.left - inset.right - 2 * kLinePadding);
    const double height = text.empty() ? font.lineHeight() : gfx::TextMeasurer::current().measure(text, box).height;
    return {size.width, std::ceil(height + inset.top + inset.bottom)};
}

UITextView::UITextView() : UITextView(Rect{}) {}

// The hooks capture this and sit in a member editor. The first answers whether a replacement may
// happen (yes without a delegate), the second leads to edited(), the third to selectionMoved().
UITextView::UITextView(const Rect& frame)
    : UIScrollView(frame),
      editor_(TextEditor::Lines::Multiple,
              TextEditor::Hooks{
                  [this](fd::text::Range range, std::string_view text) {
                      UITextViewDelegate* d = delegate();
                      return !d || d->shouldChangeTextInRange(*this, range, text);
                  },
                  [this] { edited(); }, [this] { selectionMoved(); }})
{
    setDrawsDirectly();
    setBackgroundColor(Color::white());
}

UITextView::~UITextView() = default;

void UITextView::post(const char* name)
{
    // shared_from_this() needs a view that a shared pointer already owns, so this must not be
    // reached from the constructor.
    fd::NotificationCenter::defaultCenter().post(name, shared_from_this());
}

// Built anew on each call from the editor's text and the current style. Measuring and drawing both
// start from here, so they agree on font and spacing.
gfx::AttributedString UITextView::attributed() const
{
    gfx::TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = textColor_;
    gfx::ParagraphStyle style;
    style.lineSpacing = lineSpacing_;
    style.alignment = alignment_;
    style.lineBreakMode = gfx::LineBreakMode::WordWrap;
    attributes.paragraphStyle = style;
    gfx::AttributedString text(editor_.text(), attributes);
    gfx::TextAttributes link;
    link.foregroundColor = kLinkColor;
    // Laid over the base attributes afterwards, so the link colour replaces the text colour in the
    // found ranges.
    for (const DetectedData& found : detectedData())
        text.addAttributes(link, found.range);
    return text;
}

// The search runs again on each call, so the ranges fit the text as it is now. An editable view
// gets an empty list, which leaves attributed() without links and openDetectedData() without
// targets.
std::vector<DetectedData> UITextView::detectedData() const
{
    if (editable_ || detectorTypes_ == UIDataDetectorTypes::None)
        return {};
    // A number is a link only where something can dial it.
    UIDataDetectorTypes types = detectorTypes_;
    if (!UIApplication::sharedApplication().canOpenURL("tel:0"))
        types = types & ~UIDataDetectorTypes::PhoneNumber;
    return detectData(editor_.text(), types);
}

void UITextView::setDataDetectorTypes(UIDataDetectorTypes types)
{
    detectorTypes_ = types;
    // Links change just the colour of the text, so the content size still holds.
    contentDidChange();
}

std::shared_ptr<const gfx::TextLayout> UITextView::textLayout() const
{
    gfx::TextBox box;
    // The same width as in fittingSize(). If the two differed, lines would wrap differently here
    // than in the measured content height.
    box.width = std::max(1.0, bounds().width() - containerInset_.left - containerInset_.right - 2 * kLinePadding);
    box.alignment = alignment_;
    return gfx::TextMeasurer::current().layout(attributed(), box);
}

// Layout coordinates start at the text's own corner. Add this point to get view coordinates,
// subtract it from a touch to get back.
Point UITextView::textOrigin() const
{
    return {containerInset_.left + kLinePadding, containerInset_.top};
}

void UITextView::updateContentSize()
{
    // The content is as wide as the bounds, so the text makes it grow downwards only.
    const Size fit = fittingSize(attributed(), bounds().size, font_, containerInset_);
    setContentSize(fit);
}

void UITextView::setText(std::string text)
{
    editor_.setText(std::move(text));
    updateContentSize();
    contentDidChange();
}

void UITextView::setFont(const gfx::Font& font)
{
    font_ = font;
    updateContentSize();
    contentDidChange();
}

void UITextView::setTextColor(const Color& color)
{
    textColor_ = color;
    contentDidChange();
}

void UITextView::setTextAlignment(gfx::TextAlignment alignment)
{
    alignment_ = alignment;
    // Alignment shifts lines inside the box without wrapping them anew, so there is no new size to
    // work out.
    contentDidChange();
}

void UITextView::setLineSpacing(double spacing)
{
    lineSpacing_ = std::max(0.0, spacing);
    updateContentSize();
    contentDidChange();
}

void UITextView::setEditable(bool editable)
{
    // Stored before focus is given up, so delegate calls made on the way already see the new
    // value. The final redraw is needed because links appear or vanish with this flag.
    editable_ = editable;
    if (!editable && isFirstResponder())
        resignFirstResponder();
    contentDidChange();
}

void UITextView::setTextContainerInset(const EdgeInsets& inset)
{
    containerInset_ = inset;
    updateContentSize();
    contentDidChange();
}

void UITextView::edited()
{
    // The delegate or an observer may let go of the view; this reference keeps it alive up to the
    // last line.
    const Ref<UIView> keep = ref();
    // Comes before scrolling, so that the scroll works with the height of the new text.
    updateContentSize();
    scrollRangeToVisible(editor_.selectedRange());
    if (UITextViewDelegate* d = delegate())
        d->textViewDidChange(*this);
    post(kUITextViewTextDidChangeNotification);
    contentDidChange();
}

void UITextView::selectionMoved()
{
    contentDidChange();
    // Outside editing a moved selection is redrawn but not reported.
    if (UITextViewDelegate* d = delegate(); d && editor_.isEditing())
        d->textViewDidChangeSelection(*this);
}

void UITextView::scrollRangeToVisible(fd::text::Range range)
{
    const auto layout = textLayout();
    // The caret at the end of the range: {3, 2} shows position 5.
    Rect caret = layout->caretRect(range.location + range.length);
    // Empty text has no line to take a caret from, so one of the font's line height stands at the
    // text's corner.
    if (layout->lines().empty())
        caret = Rect{{0, 0}, {2, font_.lineHeight()}};
    const Point origin = textOrigin();
    // The bottom inset is added so that reaching the last line also shows the margin below it.
    // With insets of 8, a caret at 100 and 14 high asks for 108 to 130.
    scrollRectToVisible(Rect{{origin.x + caret.minX(), origin.y + caret.minY()},
                             {caret.width(), caret.height() + containerInset_.bottom}});
}

bool UITextView::becomeFirstResponder()
{
    // Asking again during an edit succeeds without a second round of delegate calls.
    if (editor_.isEditing())
        return true;
    const bool began = editor_.begin(*this, editable_, [this] {
        UITextViewDelegate* d = delegate();
        return !d || d->textViewShouldBeginEditing(*this);
    });
    if (!began)
        return false;
    // Held because the delegate call and the notification below may release the view.
    const Ref<UIView> keep = ref();
    if (UITextViewDelegate* d = delegate())
        d->textViewDidBeginEditing(*this);
    post(kUITextViewTextDidBeginEditingNotification);
    contentDidChange();
    return true;
}

bool UITextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    const Ref<UIView> keep = ref();
    const bool ended = editor_.end(*this, [this] {
        UITextViewDelegate* d = delegate();
        return !d || d->textViewShouldEndEditing(*this);
    });
    // A refused end sends neither the delegate call nor the notification.
    if (!ended)
        return false;
    if (UITextViewDelegate* d = delegate())
        d->textViewDidEndEditing(*this);
    post(kUITextViewTextDidEndEditingNotification);
    contentDidChange();
    return true;
}

void UITextView::insertText(std::string_view text)
{
    editor_.insertText(text);
}

void UITextView::deleteBackward()
{
    editor_.deleteBackward();
}

void UITextView::setMarkedText(std::string_view text, std::uint32_t cursor)
{
    editor_.setMarkedText(text, cursor);
}

void UITextView::handleKeyCommand(KeyCommand command)
{
    if (!editor_.isEditing())
        return;
    if (command == KeyCommand::Return) {
        editor_.insertText("\n");
        return;
    }
    // The editor gets the first try. Up and Down are worked out below because they need the
    // laid-out lines.
    if (editor_.handleKey(command, false))
        return;
    if (command == KeyCommand::Up || command == KeyCommand::Down) {
        // One line up or down at the same x.
        const auto layout = textLayout();
        const Rect caret = layout->caretRect(editor_.selectedRange().location);
        // One point beyond the caret's edge: for a caret from 28 to 42, Up aims at 27 and Down at
        // 43.
        const double y = command == KeyCommand::Up ? caret.minY() - 1 : caret.maxY() + 1;
        // Up on the first line gives 0 - 1 = -1, above the text, so the caret goes to the very
        // start.
        if (y < 0) {
            editor_.setSelectedRange({0, 0});
            return;
        }
        editor_.setSelectedRange({layout->characterIndexAtPoint({caret.minX(), y}), 0});
    }
}

// Uses the start of the selection, where scrollRangeToVisible() uses the end. The null view makes
// the result relative to the window.
Rect UITextView::textInputRect() const
{
    const auto layout = textLayout();
    Rect caret = layout->caretRect(editor_.selectedRange().location);
    if (layout->lines().empty())
        caret = Rect{{0, 0}, {2, font_.lineHeight()}};
    const Point origin = textOrigin();
    return convertRectToView(caret.offsetBy(origin.x, origin.y), nullptr);
}

void UITextView::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    // Links are tried before the scroll view sees the touch, and just in a view that is not
    // editable.
    if (!touches.empty() && !editable_ && openDetectedData(touches.front()->locationInView(this)))
        return;
    if (touches.empty() || !editable_) {
        UIScrollView::touchesEnded(touches, event);
        return;
    }
    const Ref<UIView> keep = ref();
    const Point p = touches.front()->locationInView(this);
    if (!bounds().contains(p))
        return;
    // Focus comes first: if the delegate refuses it, the selection stays as it was.
    if (!isFirstResponder() && !becomeFirstResponder())
        return;
    const Point origin = textOrigin();
    // With the default inset the origin is (5, 8), so a tap at (25, 30) looks up (20, 22) in the
    // layout.
    editor_.setSelectedRange({textLayout()->characterIndexAtPoint({p.x - origin.x, p.y - origin.y}), 0});
}

bool UITextView::openDetectedData(Point point)
{
    const std::vector<DetectedData> found = detectedData();
    if (found.empty())
        return false;
    const Point origin = textOrigin();
    const auto layout = textLayout();
    const Point inText{point.x - origin.x, point.y - origin.y};
    for (const DetectedData& data : found) {
        // A link that wraps has several rectangles, and a tap on one of them is enough.
        for (const Rect& rect : layout->rectsForRange(data.range)) {
            if (rect.contains(inText)) {
                UIApplication::sharedApplication().openURL(data.url);
                return true;
            }
        }
    }
    return false;
}

Size UITextView::sizeThatFits(Size size) const
{
    return fittingSize(attributed(), size, font_, containerInset_);
}

void UITextView::layoutSubviews()
{
    // A new width wraps the text differently, so the content height is measured again on each
    // layout.
    updateContentSize();
}

void UITextView::drawRect(const Rect&, gfx::Context& context)
{
    // The layout and origin are found the same way as for taps and the caret, so a tap lands on
    // the character drawn there.
    const auto layout = textLayout();
    context.setFillColor(textColor_);
    drawEditableText(context, *layout, textOrigin(), editor_, editor_.isEditing(), font_.lineHeight());
}

} // namespace tov::ui
