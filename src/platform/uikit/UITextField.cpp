// Text fields: the editing cycle, delegate hooks and drawing.
#include "uikit/UITextField.h"

#include "foundation/NotificationCenter.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/TextMeasurer.h"
#include "uikit/NamedImages.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIEvent.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

const Color kPlaceholderColor = Color::grey(0.7);
constexpr double kClearButtonSide = 19;
constexpr double kClearButtonMargin = 5;

// Space kept free at the left and right of the text for each border. sizeThatFits also uses it
// above and below the line.
double sideInset(UITextBorderStyle style)
{
    switch (style) {
    case UITextBorderStyle::RoundedRect: return 7;
    case UITextBorderStyle::Line:
    case UITextBorderStyle::Bezel: return 2;
    case UITextBorderStyle::None: return 0;
    }
    return 0;
}

} // namespace

UITextField::UITextField() : UITextField(Rect{}) {}

UITextField::UITextField(const Rect& frame)
    : UIControl(frame),
      editor_(TextEditor::Lines::Single,
              TextEditor::Hooks{
                  [this](fd::text::Range range, std::string_view text) {
                      // Without a delegate every change is allowed. The other two hooks report a
                      // finished edit and a plain need to redraw.
                      UITextFieldDelegate* d = delegate();
                      return !d || d->shouldChangeCharactersInRange(*this, range, text);
                  },
                  [this] { edited(); }, [this] { contentDidChange(); }})
{
    setDrawsDirectly();
    setOpaque(false);
}

UITextField::~UITextField() = default;

void UITextField::post(const char* name)
{
    fd::NotificationCenter::defaultCenter().post(name, shared_from_this());
}

void UITextField::edited()
{
    // Observers and actions called below may drop the last outside reference to the field; this
    // one keeps it alive until the method returns.
    const Ref<UIView> keep = ref();
    post(kUITextFieldTextDidChangeNotification);
    sendActionsForControlEvents(UIControlEvents::EditingChanged);
    contentDidChange();
    // The clear button hides when the text becomes empty and returns with the first character, and
    // only layoutSubviews applies that.
    if (clearButton_)
        setNeedsLayout();
}

void UITextField::setText(std::string text)
{
    editor_.setText(std::move(text));
    contentDidChange();
    if (clearButton_)
        setNeedsLayout();
}

void UITextField::setPlaceholder(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    contentDidChange();
}

void UITextField::setFont(const gfx::Font& font)
{
    font_ = font;
    contentDidChange();
}

void UITextField::setTextColor(const Color& color)
{
    textColor_ = color;
    contentDidChange();
}

void UITextField::setTextAlignment(gfx::TextAlignment alignment)
{
    alignment_ = alignment;
    contentDidChange();
}

void UITextField::setBorderStyle(UITextBorderStyle style)
{
    border_ = style;
    setNeedsLayout();
    contentDidChange();
}

void UITextField::setBackground(Ref<gfx::Image> image)
{
    background_ = std::move(image);
    contentDidChange();
}

void UITextField::setSecureTextEntry(bool secure)
{
    secure_ = secure;
    contentDidChange();
}

void UITextField::setLeftView(Ref<UIView> view)
{
    // The old view leaves the field before its reference is replaced. Passing null therefore just
    // removes it.
    if (leftView_)
        leftView_->removeFromSuperview();
    leftView_ = std::move(view);
    if (leftView_)
        addSubview(leftView_);
    setNeedsLayout();
}

void UITextField::setLeftViewMode(UITextFieldViewMode mode)
{
    leftMode_ = mode;
    setNeedsLayout();
}

void UITextField::setRightView(Ref<UIView> view)
{
    if (rightView_)
        rightView_->removeFromSuperview();
    rightView_ = std::move(view);
    if (rightView_)
        addSubview(rightView_);
    setNeedsLayout();
}

void UITextField::setRightViewMode(UITextFieldViewMode mode)
{
    rightMode_ = mode;
    setNeedsLayout();
}

// Decides for the side views and the clear button alike. Two of the modes depend on whether the
// editor is editing, which is why starting and ending an edit both ask for layout.
bool UITextField::sideViewShown(UITextFieldViewMode mode, const Ref<UIView>& view) const
{
    if (!view)
        return false;
    switch (mode) {
    case UITextFieldViewMode::Always: return true;
    case UITextFieldViewMode::WhileEditing: return editor_.isEditing();
    case UITextFieldViewMode::UnlessEditing: return !editor_.isEditing();
    case UITextFieldViewMode::Never: return false;
    }
    return false;
}

Rect UITextField::leftViewRectForBounds(const Rect& bounds) const
{
    if (!leftView_)
        return {};
    const Size s = leftView_->frame().size;
    // The view keeps its own size and is centred vertically: 20 points high in bounds of 44 puts
    // it 12 points down. Since only the size is read back from the frame, repeated layouts give
    // the same result.
    return Rect{{bounds.minX(), bounds.minY() + (bounds.height() - s.height) / 2}, s};
}

Rect UITextField::rightViewRectForBounds(const Rect& bounds) const
{
    if (!rightView_)
        return {};
    const Size s = rightView_->frame().size;
    return Rect{{bounds.maxX() - s.width, bounds.minY() + (bounds.height() - s.height) / 2}, s};
}

void UITextField::setClearButtonMode(UITextFieldViewMode mode)
{
    clearMode_ = mode;
    // The button is made once, on the first mode other than Never. Going back to Never keeps it,
    // and the next layout hides it.
    if (mode != UITextFieldViewMode::Never && !clearButton_) {
        clearButton_ = fd::make<UIButton>(Rect{{0, 0}, {kClearButtonSide, kClearButtonSide}});
        clearButton_->setImage(NamedImages::named("UITextFieldClearButton"), UIControlState::Normal);
        clearButton_->setAccessibilityLabel("清除");
        clearButton_->addAction<UITextField>(std::static_pointer_cast<UITextField>(ref()),
                                             [](UITextField& field, UIControl&) { field.clearPressed(); },
                                             UIControlEvents::TouchUpInside);
        addSubview(clearButton_);
    }
    setNeedsLayout();
}

bool UITextField::clearButtonShown() const
{
    // Needs the button, some text and a mode that fits the editing state, so an empty field gives
    // its space back to the text.
    return clearButton_ && !editor_.text().empty() && sideViewShown(clearMode_, clearButton_);
}

Rect UITextField::clearButtonRectForBounds(const Rect& bounds) const
{
    double right = bounds.maxX() - kClearButtonMargin;
    // In bounds 200 wide starting at 0, the button spans 176 to 195. With a right view 30 wide
    // showing, its right edge moves to 170 and it spans 151 to 170.
    if (sideViewShown(rightMode_, rightView_))
        right = std::min(right, rightViewRectForBounds(bounds).minX());
    return Rect{{right - kClearButtonSide, bounds.minY() + (bounds.height() - kClearButtonSide) / 2},
                {kClearButtonSide, kClearButtonSide}};
}

void UITextField::clearPressed()
{
    const Ref<UIView> keep = ref();
    UITextFieldDelegate* d = delegate();
    // The delegate is asked before anything changes, so a refusal leaves both the text and the
    // focus as they were.
    if (d && !d->textFieldShouldClear(*this))
        return;
    // Clearing a field that is not being edited focuses it first. If it cannot take the focus, the
    // text stays.
    if (!editor_.isEditing() && !becomeFirstResponder())
        return;
    editor_.setText("");
    // Reports the clearing as a user's edit, with the change notification and the EditingChanged
    // actions.
    edited();
}

// Each edge starts at the border's inset and moves inward past whatever is shown on that side. A
// rounded field 200 wide with its clear button showing has text from 7 to 176, so 169 wide. A
// field too narrow for its side views gets width 0, not a negative one.
Rect UITextField::textRectForBounds(const Rect& bounds) const
{
    const double inset = sideInset(border_);
    double left = bounds.minX() + inset;
    double right = bounds.maxX() - inset;
    if (sideViewShown(leftMode_, leftView_))
        left = std::max(left, leftViewRectForBounds(bounds).maxX());
    if (sideViewShown(rightMode_, rightView_))
        right = std::min(right, rightViewRectForBounds(bounds).minX());
    if (clearButtonShown())
        right = std::min(right, clearButtonRectForBounds(bounds).minX());
    return Rect{{left, bounds.minY()}, {std::max(0.0, right - left), bounds.height()}};
}

void UITextField::layoutSubviews()
{
    if (leftView_) {
        leftView_->setFrame(leftViewRectForBounds(bounds()));
        leftView_->setHidden(!sideViewShown(leftMode_, leftView_));
    }
    if (rightView_) {
        rightView_->setFrame(rightViewRectForBounds(bounds()));
        rightView_->setHidden(!sideViewShown(rightMode_, rightView_));
    }
    if (clearButton_) {
        clearButton_->setFrame(clearButtonRectForBounds(bounds()));
        clearButton_->setHidden(!clearButtonShown());
    }
}

// ---- editing -----------------------------------------------------------------------

bool UITextField::becomeFirstResponder()
{
    // A repeated call succeeds without sending the begin events again or clearing the text.
    if (editor_.isEditing())
        return true;
    // The editor gets the enabled state and the delegate's question as a callback. When it
    // declines, nothing below runs, so nobody hears of a beginning.
    const bool began = editor_.begin(*this, isEnabled(), [this] {
        UITextFieldDelegate* d = delegate();
        return !d || d->textFieldShouldBeginEditing(*this);
    });
    if (!began)
        return false;
    const Ref<UIView> keep = ref();
    // Emptied before the caret is set, so that the caret goes to the end of what is left. This
    // does not go through edited(), so this method sends no change notification for it.
    if (clearsOnBegin_)
        editor_.setText("");
    editor_.setSelectedRange({editor_.length(), 0});
    // The delegate hears first, then observers, then control actions. The editor is already
    // editing by then, so isEditing() is true unless one of them ended it.
    if (UITextFieldDelegate* d = delegate())
        d->textFieldDidBeginEditing(*this);
    post(kUITextFieldTextDidBeginEditingNotification);
    sendActionsForControlEvents(UIControlEvents::EditingDidBegin);
    setNeedsLayout();
    contentDidChange();
    return true;
}

bool UITextField::resignFirstResponder()
{
    // Nothing to give up counts as success, and no end events are sent.
    if (!isFirstResponder())
        return true;
    const Ref<UIView> keep = ref();
    // The delegate may refuse to end; the field then stays as it is and sends no end events.
    const bool ended = editor_.end(*this, [this] {
        UITextFieldDelegate* d = delegate();
        return !d || d->textFieldShouldEndEditing(*this);
    });
    if (!ended)
        return false;
    scroll_ = 0;
    if (UITextFieldDelegate* d = delegate())
        d->textFieldDidEndEditing(*this);
    post(kUITextFieldTextDidEndEditingNotification);
    sendActionsForControlEvents(UIControlEvents::EditingDidEnd);
    setNeedsLayout();
    contentDidChange();
    return true;
}

void UITextField::insertText(std::string_view text)
{
    if (!editor_.isEditing())
        return;
    // A line break in typed text is the return key.
    std::size_t start = 0;
    // Splits the text at line breaks: "ab\ncd" inserts "ab", works the return key, then inserts
    // "cd". A lone line break has an empty part, so it only works the return key.
    while (true) {
        const std::size_t newline = text.find('\n', start);
        const std::string_view part = text.substr(start, newline == std::string_view::npos ? newline : newline - start);
        if (!part.empty())
            editor_.insertText(autocapitalization_ == UITextAutocapitalizationType::Words
                                   ? editor_.capitalisedAsTyped(part)
                                   : std::string(part));
        if (newline == std::string_view::npos)
            break;
        returnPressed();
        // Return may have ended the editing, through a delegate or an exit action; the rest of the
        // text is then dropped.
        if (!editor_.isEditing())
            break;
        start = newline + 1;
    }
}

void UITextField::deleteBackward()
{
    editor_.deleteBackward();
}

void UITextField::setMarkedText(std::string_view text, std::uint32_t cursor)
{
    editor_.setMarkedText(text, cursor);
}

void UITextField::handleKeyCommand(KeyCommand command)
{
    // While editing, the Return key takes the same path as a typed line break. Other commands go
    // to the editor, which is told whether the text is secure.
    if (command == KeyCommand::Return && editor_.isEditing()) {
        returnPressed();
        return;
    }
    editor_.handleKey(command, secure_);
}

void UITextField::returnPressed()
{
    const Ref<UIView> keep = ref();
    // Text still being composed is committed first, so the delegate and the actions below find it
    // in the field.
    editor_.commitMarkedText();
    UITextFieldDelegate* d = delegate();
    if (d && !d->textFieldShouldReturn(*this))
        return;
    // Locking the weak reference keeps the control alive while its actions run. A disabled control
    // stops Return altogether: the exit event is not sent and the field keeps its focus.
    if (const Ref<UIControl> control = returnControl_.lock()) {
        if (!control->isEnabled())
            return;
        control->sendActionsForControlEvents(UIControlEvents::TouchUpInside);
    }
    // Read before sending, so an action that changes the registrations cannot alter the decision.
    // Without anything registered for this event the field stays focused after Return.
    const bool exits = any(allControlEvents() & UIControlEvents::EditingDidEndOnExit);
    sendActionsForControlEvents(UIControlEvents::EditingDidEndOnExit);
    if (exits)
        resignFirstResponder();
}

void UITextField::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    const Ref<UIView> keep = ref();
    UIControl::touchesEnded(touches, event);
    if (!isEnabled() || touches.empty())
        return;
    const Point p = touches.front()->locationInView(this);
    // A finger lifted outside the field neither focuses it nor moves the caret.
    if (!bounds().contains(p))
        return;
    if (!isFirstResponder() && !becomeFirstResponder())
        return;
    // Measured only after focusing, because views shown while editing and the clear button can
    // narrow the text's area.
    const Rect rect = editingRectForBounds(bounds());
    const auto layout = textLayout();
    // Undoes the offsets used in drawing. With the text area starting at 7 and the text scrolled
    // by 30, a tap at x 50 is at 73 in the layout. Vertically the layout is centred on the area's
    // middle.
    const Point inText{p.x - rect.minX() + scroll_, p.y - (rect.midY() - layout->size().height / 2)};
    editor_.setSelectedRange({layout->characterIndexAtPoint(inText), 0});
}

// ---- drawing ---------------------------------------------------------------------------------

std::string UITextField::shownText() const
{
    if (!secure_)
        return editor_.text();
    std::string bullets;
    // One bullet for each unit the editor counts keeps caret positions the same in the shown text
    // as in the real text.
    for (std::uint32_t i = 0; i < editor_.length(); ++i)
        bullets += "\u2022";
    return bullets;
}

std::string UITextField::displayedText() const
{
    return editor_.length() ? shownText() : placeholder_;
}

// Hit testing, the caret's place and drawing all use this layout, so they agree on where each
// character is. It is built from the shown text, bullets included, and never from the placeholder.
std::shared_ptr<const gfx::TextLayout> UITextField::textLayout() const
{
    gfx::TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = textColor_;
    gfx::TextBox box;
    box.width = editingRectForBounds(bounds()).width();
    box.lineBreakMode = gfx::LineBreakMode::Clip;
    box.alignment = alignment_;
    return gfx::TextMeasurer::current().layout(gfx::AttributedString(shownText(), attributes), box);
}

Rect UITextField::textInputRect() const
{
    const Rect rect = editingRectForBounds(bounds());
    const auto layout = textLayout();
    Rect caret = layout->caretRect(editor_.selectedRange().location);
    // Empty text may give no lines to take a caret from, so one 2 points wide and a line high
    // stands in.
    if (layout->lines().empty())
        caret = Rect{{0, 0}, {2, font_.lineHeight()}};
    const double height = layout->lines().empty() ? font_.lineHeight() : layout->size().height;
    // Uses the same scroll and vertical centring as drawRect, so the rectangle matches the drawn
    // caret.
    const Rect inView = caret.offsetBy(rect.minX() - scroll_, rect.midY() - height / 2);
    return convertRectToView(inView, nullptr);
}

Size UITextField::sizeThatFits(Size) const
{
    const double inset = sideInset(border_);
    const double line = font_.lineHeight();
    // An empty field is measured by its placeholder. A rounded field with text 80.2 wide and a
    // line of 20.3 gives 95 by 35: the inset of 7 is added on both sides, then rounded up.
    const double width = gfx::TextMeasurer::current().measure(shownText().empty() ? placeholder_ : shownText(), font_).width;
    return {std::ceil(width + 2 * inset), std::ceil(line + (border_ == UITextBorderStyle::None ? 0 : 2 * inset))};
}

void UITextField::drawRect(const Rect&, gfx::Context& context)
{
    const Rect b = bounds();
    // A background image takes the place of the border, whatever the border style.
    if (background_) {
        context.drawImage(*background_, borderRectForBounds(b));
    } else if (border_ == UITextBorderStyle::RoundedRect) {
        // Half a point inward, the 1 point stroke lies wholly within the bounds; on the edge
        // itself, its outer half would fall outside.
        const gfx::Path shape = gfx::Path::roundedRect(b.insetBy(0.5, 0.5), 5);
        context.setFillColor(Color::white());
        context.fill(shape);
        context.setStrokeColor(Color::grey(0.8));
        context.setLineWidth(1);
        context.stroke(shape);
    } else if (border_ == UITextBorderStyle::Line || border_ == UITextBorderStyle::Bezel) {
        context.setStrokeColor(border_ == UITextBorderStyle::Line ? Color::black() : Color::grey(0.5));
        context.setLineWidth(1);
        context.strokeRect(b.insetBy(0.5, 0.5));
    }
    const Rect rect = editingRectForBounds(b);
    context.save();
    // Scrolled text extends past its area and would otherwise run under the side views and over
    // the border.
    context.clipToRect(rect);
    // Only the placeholder is drawn here. The empty text still goes through the steps below, which
    // handle the caret.
    if (editor_.length() == 0 && !placeholder_.empty()) {
        gfx::TextAttributes attributes;
        attributes.font = font_;
        attributes.foregroundColor = kPlaceholderColor;
        gfx::TextBox box;
        box.width = placeholderRectForBounds(b).width();
        box.numberOfLines = 1;
        box.lineBreakMode = gfx::LineBreakMode::TruncateTail;
        box.alignment = alignment_;
        const auto layout = gfx::TextMeasurer::current().layout(gfx::AttributedString(placeholder_, attributes), box);
        const Rect p = placeholderRectForBounds(b);
        layout->draw(context, Point{p.minX(), p.midY() - layout->size().height / 2});
    }
    const auto layout = textLayout();
    const double caretX = layout->caretRect(editor_.selectedRange().location).minX();
    // Text that fits is not scrolled; longer text moves just enough to show the caret. In an area
    // 100 wide, a caret at 180 sets the scroll to 82, which puts it at 98 and leaves 2 points for
    // its width. Moving it back to 50 sets the scroll to 50, at the left edge. touchesEnded and
    // textInputRect rely on the value left here.
    if (layout->size().width <= rect.width())
        scroll_ = 0;
    else if (caretX - scroll_ > rect.width() - 2)
        scroll_ = caretX - rect.width() + 2;
    else if (caretX < scroll_)
        scroll_ = caretX;
    // Without lines the font's line height stands in, so the caret of an empty field is centred as
    // it would be beside text.
    const double height = layout->lines().empty() ? font_.lineHeight() : layout->size().height;
    context.setFillColor(textColor_);
    drawEditableText(context, *layout, Point{rect.minX() - scroll_, rect.midY() - height / 2}, editor_, editor_.isEditing(),
                     font_.lineHeight());
    context.restore();
}

} // namespace tov::ui
