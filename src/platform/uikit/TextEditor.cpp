// Editing operations over UTF-16 ranges.
#include "uikit/TextEditor.h"

#include "graphics/Context.h"
#include "graphics/TextLayout.h"
#include "uikit/UIPasteboard.h"

#include <algorithm>

namespace tov::ui {

namespace {

// UTF-16 stores a character above U+FFFF as two units, a high surrogate and then a low one; the
// caret must not stop between them.
bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Each CR and LF byte becomes one space, so the length stays the same and "a\r\nb" ends with two
// spaces between its letters. Going byte by byte cannot damage UTF-8, whose multi-byte sequences
// hold no byte below 0x80.
std::string singleLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

} // namespace

bool TextEditor::begin(UIView& view, bool allowed, const std::function<bool()>& shouldBegin)
{
    if (!allowed || (shouldBegin && !shouldBegin()))
        return false;
    // Editing before the view is first responder, so that the input host sees a text responder.
    editing_ = true;
    // The qualified call runs UIView's own version, so a view whose override calls begin() is not
    // entered again. A refusal takes the editing flag back.
    if (!view.UIView::becomeFirstResponder()) {
        editing_ = false;
        return false;
    }
    return true;
}

bool TextEditor::end(UIView& view, const std::function<bool()>& shouldEnd)
{
    if (!UIView::isForcedResign() && shouldEnd && !shouldEnd())
        return false;
    // Committed while editing_ is still true, so hooks run by the commit see an editor that is
    // editing. A veto of the composed text does not stop the edit from ending.
    commitMarkedText();
    editing_ = false;
    view.UIView::resignFirstResponder();
    return true;
}

// No hook is called here, neither the veto nor the notifications. An open composition is dropped,
// because its range refers to the old text.
void TextEditor::setText(std::string text)
{
    text_ = lines_ == Lines::Single ? singleLine(text) : std::move(text);
    length_ = fd::text::utf16Length(text_);
    selection_ = {length_, 0};
    marked_.reset();
}

void TextEditor::setSelectedRange(fd::text::Range range)
{
    // Location is clamped first, so the subtraction below cannot wrap. With length 5, {3, 10}
    // becomes {3, 2} and {9, 1} becomes {5, 0}. A range that clamps to the current selection
    // notifies nobody.
    const std::uint32_t location = std::min(range.location, length_);
    const fd::text::Range clamped{location, std::min(range.length, length_ - location)};
    if (clamped == selection_)
        return;
    selection_ = clamped;
    selectionChanged();
}

void TextEditor::selectionChanged()
{
    if (hooks_.selectionDidChange)
        hooks_.selectionDidChange();
}

std::uint32_t TextEditor::previousIndex(std::uint32_t index) const
{
    if (index == 0)
        return 0;
    index = std::min(index, length_);
    // Both units must form a pair before two are skipped. In "a" followed by an emoji (length 3),
    // index 3 goes back to 1, and index 1 goes back to 0.
    if (index >= 2) {
        const auto low = fd::text::utf16UnitAt(text_, index - 1);
        const auto high = fd::text::utf16UnitAt(text_, index - 2);
        if (low && high && isLowSurrogate(*low) && isHighSurrogate(*high))
            return index - 2;
    }
    return index - 1;
}

std::uint32_t TextEditor::nextIndex(std::uint32_t index) const
{
    if (index >= length_)
        return length_;
    const auto unit = fd::text::utf16UnitAt(text_, index);
    // A high surrogate moves the index by two only if a second unit exists, so the result never
    // passes length_.
    if (unit && isHighSurrogate(*unit) && index + 2 <= length_)
        return index + 2;
    return index + 1;
}

// The raw edit under all the others: no veto, no hooks, and marked_ is left for the caller to
// update. The caret lands after the new text.
void TextEditor::replace(fd::text::Range range, std::string_view text)
{
    // Ranges count UTF-16 units but text_ is UTF-8, so both ends are converted before the text
    // changes. Replacing {1, 1} in "né" with "e" turns into bytes 1 to 3, and the caret goes to 2.
    const std::size_t b0 = fd::text::utf8Offset(text_, range.location);
    const std::size_t b1 = fd::text::utf8Offset(text_, range.location + range.length);
    text_.replace(b0, b1 - b0, text);
    length_ = fd::text::utf16Length(text_);
    selection_ = {range.location + fd::text::utf16Length(text), 0};
}

// The veto is asked while the old text is still in place; didChange and then selectionDidChange
// run with the new text and caret set. Without a shouldChange hook every change is allowed.
bool TextEditor::change(fd::text::Range range, std::string_view text)
{
    if (hooks_.shouldChange && !hooks_.shouldChange(range, text))
        return false;
    replace(range, text);
    if (hooks_.didChange)
        hooks_.didChange();
    selectionChanged();
    return true;
}

bool TextEditor::insertText(std::string_view text)
{
    if (!editing_)
        return false;
    // Line breaks are flattened before the veto, so the hook judges exactly what would be stored.
    const std::string committed = lines_ == Lines::Single ? singleLine(text) : std::string(text);
    fd::text::Range range = selection_;
    if (marked_) {
        // The composition gives way to what the input method commits.
        range = {marked_->location, 0};
        // The composition is removed before change() runs, so the veto sees the text without it
        // and is offered a plain insertion at its start. If it refuses, the composition stays
        // removed.
        replace(*marked_, "");
        marked_.reset();
    }
    return change(range, committed);
}

std::string TextEditor::capitalisedAsTyped(std::string_view key) const
{
    // One key is one character: a single UTF-8 lead byte.
    const auto leads =
        std::count_if(key.begin(), key.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // Continuation bytes (10xxxxxx) are not counted: "é" is C3 A9 and has one lead. An empty key
    // has none and comes back unchanged.
    if (leads != 1 || marked_)
        return std::string(key);
    const std::uint32_t at = selection_.location;
    if (at > 0) {
        // Only the whole character before the selection's start matters, since typing replaces the
        // selection itself. If trimming leaves something of it, the key is inside a word; after a
        // hyphen, too, it stays as typed.
        const std::uint32_t before = previousIndex(at);
        const std::string previous = fd::text::substring(text_, {before, at - before});
        if (!fd::text::trim(previous, fd::text::CharacterSet::WhitespaceAndNewlines).empty())
            return std::string(key);
    }
    return fd::text::uppercase(key);
}

bool TextEditor::deleteBackward()
{
    if (!editing_ || marked_)
        return false;
    fd::text::Range range = selection_;
    if (range.length == 0) {
        if (range.location == 0)
            return false;
        // Without a selection the character before the caret goes, both units of a pair together:
        // caret 3 after "a" and an emoji gives {1, 2}.
        const std::uint32_t from = previousIndex(range.location);
        range = {from, range.location - from};
    }
    return change(range, "");
}

bool TextEditor::deleteForward()
{
    if (!editing_ || marked_)
        return false;
    fd::text::Range range = selection_;
    if (range.length == 0) {
        if (range.location >= length_)
            return false;
        range.length = nextIndex(range.location) - range.location;
    }
    return change(range, "");
}

void TextEditor::setMarkedText(std::string_view text, std::uint32_t cursor)
{
    if (!editing_)
        return;
    // The first call replaces the selection; later calls replace the previous composition. Neither
    // shouldChange nor didChange runs, only selectionDidChange.
    const fd::text::Range range = marked_ ? *marked_ : selection_;
    replace(range, text);
    const std::uint32_t length = fd::text::utf16Length(text);
    if (length == 0)
        marked_.reset();
    else
        marked_ = fd::text::Range{range.location, length};
    // The cursor counts from the composition's start and is held within it: at location 4, a text
    // of 2 units with cursor 5 puts the caret at 6.
    selection_ = {range.location + std::min(cursor, length), 0};
    selectionChanged();
}

void TextEditor::commitMarkedText()
{
    if (!marked_)
        return;
    // The composed text becomes text typed, offered to the veto like any other.
    const std::string composed = fd::text::substring(text_, *marked_);
    const fd::text::Range range{marked_->location, 0};
    // Taken out and then inserted again through change(), so the veto sees the text as it was
    // without the composition. For "ab" with "c" composed at its end, it is offered "c" at {2, 0};
    // refusing leaves "ab".
    replace(*marked_, "");
    marked_.reset();
    selection_ = range;
    change(range, composed);
}

// True means the key is used up, even when nothing changed, as with a vetoed deletion or when not
// editing.
bool TextEditor::handleKey(KeyCommand key, bool secure)
{
    if (!editing_)
        return true;
    const std::uint32_t start = selection_.location;
    const std::uint32_t end = selection_.location + selection_.length;
    switch (key) {
    case KeyCommand::Backspace: deleteBackward(); return true;
    case KeyCommand::Delete: deleteForward(); return true;
    // With a selection, Left and Right only collapse it to the near end: {2, 3} gives 2 for Left
    // and 5 for Right.
    case KeyCommand::Left: setSelectedRange({selection_.length ? start : previousIndex(start), 0}); return true;
    case KeyCommand::Right: setSelectedRange({selection_.length ? end : nextIndex(end), 0}); return true;
    case KeyCommand::Home: setSelectedRange({0, 0}); return true;
    case KeyCommand::End: setSelectedRange({length_, 0}); return true;
    case KeyCommand::Up:
    case KeyCommand::Down:
        if (lines_ == Lines::Multiple)
            return false;
        setSelectedRange({key == KeyCommand::Up ? 0 : length_, 0});
        return true;
    case KeyCommand::SelectAll: setSelectedRange({0, length_}); return true;
    case KeyCommand::Copy:
    case KeyCommand::Cut:
        if (secure || selection_.length == 0)
            return true;
        // Copied before the cut, because change() collapses the selection. The veto can still
        // refuse the removal, which leaves the copy on the pasteboard.
        UIPasteboard::generalPasteboard().setString(fd::text::substring(text_, selection_));
        if (key == KeyCommand::Cut)
            change(selection_, "");
        return true;
    case KeyCommand::Paste:
        // Going through insertText() gives pasted text the same flattening and veto as typed text,
        // and it replaces an open composition.
        if (auto text = UIPasteboard::generalPasteboard().string(); text && !text->empty())
            insertText(*text);
        return true;
    case KeyCommand::Return:
    case KeyCommand::Escape: return false;
    }
    return false;
}

void drawEditableText(gfx::Context& context, const gfx::TextLayout& layout, Point origin, const TextEditor& editor,
                      bool editing, double emptyLineHeight)
{
    const fd::text::Range selection = editor.selectedRange();
    if (editing && selection.length > 0) {
        context.setFillColor(Color::rgb(0, 122 / 255.0, 1, 0.25));
        for (const Rect& r : layout.rectsForRange(selection))
            context.fillRect(r.offsetBy(origin.x, origin.y));
    }
    layout.draw(context, origin);
    if (const auto& marked = editor.markedRange()) {
        context.setFillColor(Color::grey(0.2));
        for (const Rect& r : layout.rectsForRange(*marked))
            context.fillRect(Rect{{origin.x + r.minX(), origin.y + r.maxY() - 1}, {r.width(), 1}});
    }
    if (editing && selection.length == 0) {
        // The layout gives no usable line height for empty text, so the caller's height is used
        // then. The caret is 2 wide and at least 1 high.
        Rect caret = layout.caretRect(selection.location);
        if (layout.lines().empty())
            caret = Rect{{0, 0}, {2, emptyLineHeight}};
        context.setFillColor(Color::rgb(0, 122 / 255.0, 1));
        context.fillRect(Rect{{origin.x + caret.minX(), origin.y + caret.minY()}, {2, std::max(caret.height(), 1.0)}});
    }
}

} // namespace tov::ui
