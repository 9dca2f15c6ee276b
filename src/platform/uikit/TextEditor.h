// The editing engine of text fields and text views: the text, the
// selection and the input method's composition (marked text), with every
// committed change offered to a veto first. Ranges are UTF-16 units. The
// composition itself is not offered to the veto: only the text the input
// method commits is.
#pragma once

#include "foundation/Text.h"
#include "uikit/UIView.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::gfx {
class Context;
class TextLayout;
} // namespace tov::gfx

namespace tov::ui {

class TextEditor {
public:
    struct Hooks {
        // May the range be replaced by the text?
        std::function<bool(fd::text::Range, std::string_view)> shouldChange;
        // After a committed change.
        std::function<void()> didChange;
        // After the selection or the composition moved.
        std::function<void()> selectionDidChange;
    };
    enum class Lines { Single, Multiple };

    TextEditor(Lines lines, Hooks hooks) : lines_(lines), hooks_(std::move(hooks)) {}

    // Starts an edit: unless refused (`allowed`, then `shouldBegin`), the view
    // becomes first responder and the editor edits.
    bool begin(UIView& view, bool allowed, const std::function<bool()>& shouldBegin);
    // Ends it: unless `shouldEnd` refuses (it is not asked while editing is
    // forced to end), the composition is kept and the view resigns.
    bool end(UIView& view, const std::function<bool()>& shouldEnd);
    bool isEditing() const { return editing_; }

    const std::string& text() const { return text_; }
    std::uint32_t length() const { return length_; }
    // Replaces everything without asking; the caret goes to the end.
    void setText(std::string text);
    fd::text::Range selectedRange() const { return selection_; }
    void setSelectedRange(fd::text::Range range);
    const std::optional<fd::text::Range>& markedRange() const { return marked_; }

    // Committed text in place of the composition or the selection. These
    // edit only while editing.
    bool insertText(std::string_view text);
    // A key typed at the caret as word capitalisation makes it: upper case
    // when it starts a word (at the start of the text or after a space).
    // Longer text (pasted, or committed by an input method) and a key typed
    // into a composition stay as they are.
    std::string capitalisedAsTyped(std::string_view key) const;
    bool deleteBackward();
    bool deleteForward();
    void setMarkedText(std::string_view text, std::uint32_t cursor);
    // Keeps the composed text as it stands (when editing ends).
    void commitMarkedText();
    // Moves or edits for the key; false for keys left to the owner (Return,
    // Escape, and Up/Down in multi-line text). Copying is refused when `secure`.
    bool handleKey(KeyCommand key, bool secure);

    std::uint32_t previousIndex(std::uint32_t index) const;
    std::uint32_t nextIndex(std::uint32_t index) const;

private:
    bool change(fd::text::Range range, std::string_view text);
    void replace(fd::text::Range range, std::string_view text);
    void selectionChanged();

    Lines lines_;
    Hooks hooks_;
    std::string text_;
    std::uint32_t length_ = 0;
    fd::text::Range selection_;
    std::optional<fd::text::Range> marked_;
    bool editing_ = false;
};

// Draws an editable text's layout at `origin`: the selection behind, the
// text, a line under the composition and, while editing, the caret (as high
// as `emptyLineHeight` when there is no text).
void drawEditableText(gfx::Context& context, const gfx::TextLayout& layout, Point origin, const TextEditor& editor,
                      bool editing, double emptyLineHeight);

} // namespace tov::ui
