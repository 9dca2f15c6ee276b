// The text layout the Pango measurer makes, and what its two files share:
// shaping, measuring and truncation (PangoMeasurer.cpp) and breaking a
// paragraph into lines a window at a time (PangoLineBreaking.cpp). Private
// to graphics; every call into Pango holds the measurer's lock.
#pragma once

#include "graphics/Color.h"
#include "graphics/Font.h"
#include "graphics/TextLayout.h"

#include <pango/pangocairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tov::gfx::detail {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T> using GPtr = std::unique_ptr<T, Unref>;

// How Pango wraps a paragraph of that mode in the box: not at all, by word or by character.
enum class Wrapping { None, Word, Character };
inline Wrapping wrappingOf(LineBreakMode mode, const TextBox& box)
{
    if (box.width <= 0 || mode == LineBreakMode::Clip)
        return Wrapping::None;
    return mode == LineBreakMode::CharWrap ? Wrapping::Character : Wrapping::Word;
}

// Which lines of a layout Pango stretches to its width.
enum class Justification { None, WrappedLines, AllLines };

// How one Pango layout is made.
struct Shaping {
    // For characters without a font, and the height of an empty text.
    Font fallback;
    // Only the first line's room: its place is ours.
    double indent = 0;
    Justification justification = Justification::None;
    // The paragraph's base direction. A layout of the paragraph from its
    // start leaves it to Pango, which finds the same in the text (falling
    // back to this one while there is no strong character); one that starts
    // further on takes it as it is.
    PangoDirection direction = PANGO_DIRECTION_LTR;
    bool fromStart = true;
    // One line that ends (or starts, or breaks in the middle) in an ellipsis, as the box's mode says.
    bool ellipsize = false;
};

// Bytes [from, to) of a text.
struct Piece {
    std::size_t from = 0, to = 0;
};

// A Pango layout of pieces of the text, one after the other.
GPtr<PangoLayout> makeLayout(const AttributedString& text, std::span<const Piece> pieces, const TextBox& box,
                             const Shaping& shaping);
GPtr<PangoLayout> makeLayout(const AttributedString& text, std::size_t from, std::size_t to, const TextBox& box,
                             const Shaping& shaping);

// UTF-16 index of every byte offset of the text (offsets inside a character
// map to the character's start).
std::vector<std::uint32_t> utf16Indexes(std::string_view text);

class PangoTextLayout : public TextLayout {
public:
    // A paragraph longer than `windowBytes` is broken into lines a window of
    // about that size at a time: Pango's cost for one paragraph grows faster
    // than its length, and lines below what the box shows are not laid out.
    PangoTextLayout(const AttributedString& text, const TextBox& box, std::size_t windowBytes);
    ~PangoTextLayout() override;

    void draw(Context& context, Point origin) const override;

private:
    // Bytes [from, to) of the text, whose first character has the UTF-16 index `unit`.
    struct Span {
        std::size_t from = 0, to = 0;
        std::uint32_t unit = 0;
    };
    // A Pango line shown as one of lines_, from a layout of the text from
    // `byteShift` on; past `joint` its text skips `jump` bytes (an ellipsis
    // laid out over the two ends of a long paragraph only).
    struct Source {
        PangoLayoutLine* line = nullptr;
        std::size_t byteShift = 0;
        std::size_t joint = std::numeric_limits<std::size_t>::max();
        std::size_t jump = 0;
        std::size_t byteAt(std::size_t offset) const { return byteShift + offset + (offset >= joint ? jump : 0); }
    };
    // Each paragraph laid out on its own: for a first-line indent and a line
    // break mode of its own, and because one Pango layout of many paragraphs
    // costs more per paragraph the more come before it. Paragraphs below
    // what the box shows are not laid out.
    void layoutByParagraph(const TextBox& box, std::vector<TextLine>& lines, std::vector<bool>& ends);
    // A paragraph wrapped by word (or not at all), window by window;
    // stops once `full` says the box is full.
    void layoutByWord(Span paragraph, const TextBox& box, Shaping shaping, std::vector<TextLine>& lines,
                      std::vector<bool>& ends, const std::function<bool()>& full);
    // A paragraph wrapped by character is laid out on one line, a window at
    // a time; its characters' widths decide the breaks (filling each line to
    // the width, where Pango's own wrap prefers word breaks), and each line
    // of the result is a layout of its own.
    void layoutByCharacter(Span paragraph, const TextBox& box, const Shaping& shaping, std::vector<TextLine>& lines,
                           std::vector<bool>& ends, const std::function<bool()>& full);
    // Where a window of the paragraph from its start ends: at a character's start.
    std::size_t cutAt(Span paragraph, std::size_t window) const;
    // Where the last `bytes` of the paragraph start: at a character's start.
    std::size_t startOfLast(Span paragraph, std::size_t bytes) const;
    TextLine readLine(PangoLayoutLine* pl, std::string_view text, const std::vector<std::uint32_t>& units,
                      std::uint32_t shift) const;
    // The line from `start` to the end of its paragraph, cut by an ellipsis as the mode says.
    TextLine truncate(std::uint32_t start, LineBreakMode mode, const TextBox& room);
    // Draws what of the line lies in `clip`.
    void drawLine(cairo_t* cr, const TextLine& line, const Source& source, Point origin, const Color& fill,
                  const Rect& clip) const;

    std::vector<GPtr<PangoLayout>> layouts_;
    // The Pango line of each of lines_, owned by one of layouts_.
    std::vector<Source> sources_;
    const std::size_t windowBytes_;
};

} // namespace tov::gfx::detail
