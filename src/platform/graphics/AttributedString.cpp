// Runs of attributes kept in step with the text.
#include "graphics/AttributedString.h"

#include <algorithm>
#include <functional>

namespace tov::gfx {

namespace {

// Stores text as UTF-8 next to an ordered list of attribute runs that cover it without gaps. Edits
// clamp their range, split runs so that both ends of the range fall on run borders, change the
// runs in between, then join equal neighbours again. Each run holds a UTF-16 range and the
// matching byte range, so a change of text length must renew both before runs are joined. Hashing
// combines the text with where each run starts and what it sets.
void hashCombine(std::size_t& seed, std::size_t value)
{
    // With a bare XOR two equal values would cancel out. Mixing in the shifted seed prevents that
    // and makes the order of the calls count.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void hashDouble(std::size_t& seed, double v)
{
    hashCombine(seed, std::hash<double>{}(v));
}

void hashColor(std::size_t& seed, const Color& c)
{
    hashDouble(seed, c.red);
    hashDouble(seed, c.green);
    hashDouble(seed, c.blue);
    hashDouble(seed, c.alpha);
    // The pattern counts by the address of its object, not by its content.
    hashCombine(seed, std::hash<const void*>{}(c.pattern.get()));
}

// Absent attributes add nothing, not even a marker, so a stroke width of 2 alone and a kern of 2
// alone hash alike. A matching hash therefore has to be confirmed with operator==.
std::size_t hashAttributes(const TextAttributes& a)
{
    std::size_t seed = 0;
    if (a.font) {
        hashCombine(seed, std::hash<std::string>{}(a.font->fontName()));
        hashDouble(seed, a.font->pointSize());
        hashCombine(seed, static_cast<std::size_t>(a.font->style()));
    }
    if (a.foregroundColor)
        hashColor(seed, *a.foregroundColor);
    if (a.strokeWidth)
        hashDouble(seed, *a.strokeWidth);
    if (a.strokeColor)
        hashColor(seed, *a.strokeColor);
    if (a.kern)
        hashDouble(seed, *a.kern);
    if (a.paragraphStyle) {
        hashDouble(seed, a.paragraphStyle->lineSpacing);
        hashDouble(seed, a.paragraphStyle->paragraphSpacing);
        hashDouble(seed, a.paragraphStyle->firstLineHeadIndent);
        // There are six line break modes, 0 to 5, so a factor of 7 keeps the pairs apart: Right
        // (2) with TruncateTail (4) gives 18, and no other pair does.
        hashCombine(seed, static_cast<std::size_t>(a.paragraphStyle->alignment) * 7 +
                              static_cast<std::size_t>(a.paragraphStyle->lineBreakMode));
    }
    if (a.placeholder) {
        hashDouble(seed, a.placeholder->width);
        hashDouble(seed, a.placeholder->ascent);
        hashDouble(seed, a.placeholder->descent);
    }
    return seed;
}

} // namespace

// An attribute absent from `o` keeps its present value, so merging can't remove one. A paragraph
// style is taken whole: its default fields overwrite the old ones too.
void TextAttributes::merge(const TextAttributes& o)
{
    if (o.font)
        font = o.font;
    if (o.foregroundColor)
        foregroundColor = o.foregroundColor;
    if (o.strokeWidth)
        strokeWidth = o.strokeWidth;
    if (o.strokeColor)
        strokeColor = o.strokeColor;
    if (o.kern)
        kern = o.kern;
    if (o.paragraphStyle)
        paragraphStyle = o.paragraphStyle;
    if (o.placeholder)
        placeholder = o.placeholder;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : text_(fd::text::isValidUtf8(text) ? std::move(text) : fd::text::repairUtf8(text))
{
    // Counted after any repair, because the runs must match the text as it is stored.
    length_ = fd::text::utf16Length(text_);
    // Empty text gets no run at all, so its attributes are dropped.
    if (!text_.empty())
        runs_.push_back(Run{{0, length_}, 0, text_.size(), std::move(attributes)});
}

fd::text::Range AttributedString::clamp(fd::text::Range range) const
{
    const std::uint32_t location = std::min(range.location, length_);
    // Comparing with the space left avoids adding location and length, which could overflow. With
    // a length of 10, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
    return {location, std::min(range.length, length_ - location)};
}

std::size_t AttributedString::runAt(std::uint32_t index) const
{
    // Runs are contiguous and in order: the last one starting at or before the index.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](std::uint32_t i, const Run& run) { return i < run.range.location; });
    if (after == runs_.begin())
        return runs_.size();
    // With runs at 0 to 3 and 3 to 7, index 3 gives the second run: a border belongs to the run
    // that starts there. The check below turns an index at or past the end into runs_.size().
    const auto at = static_cast<std::size_t>(after - runs_.begin()) - 1;
    return index < runs_[at].range.location + runs_[at].range.length ? at : runs_.size();
}

TextAttributes AttributedString::attributesAt(std::uint32_t index, fd::text::Range* effective) const
{
    const std::size_t at = runAt(index);
    if (at == runs_.size()) {
        if (effective)
            *effective = {index, 0};
        return {};
    }
    if (effective)
        *effective = runs_[at].range;
    return runs_[at].attributes;
}

ParagraphStyle AttributedString::paragraphStyle() const
{
    if (runs_.empty() || !runs_.front().attributes.paragraphStyle)
        return {};
    return *runs_.front().attributes.paragraphStyle;
}

// When the index is already a border, or is at the end of the text, nothing is split. At the end
// the answer is runs_.size(), which callers can use directly as an exclusive bound.
std::size_t AttributedString::splitAt(std::uint32_t index)
{
    const std::size_t i = runAt(index);
    if (i == runs_.size() || runs_[i].range.location == index)
        return i;
    Run& run = runs_[i];
    const std::uint32_t end = run.range.location + run.range.length;
    const std::string_view part(text_.data() + run.byteStart, run.byteEnd - run.byteStart);
    // The scan covers this run's bytes only, so its cost doesn't grow with the text before the
    // run.
    const std::size_t byte = run.byteStart + fd::text::utf8Offset(part, index - run.range.location);
    // The tail is built and the head shortened before the insert, because inserting may move the
    // vector's storage and leave `run` dangling.
    Run tail{{index, end - index}, byte, run.byteEnd, run.attributes};
    run.range.length = index - run.range.location;
    run.byteEnd = byte;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
    return i + 1;
}

void AttributedString::mergeNeighbours(std::size_t from, std::size_t to)
{
    // Only the runs in [from, to) changed: they may join each other and the run on either side.
    from = from > 0 ? from - 1 : 0;
    to = std::min(to + 1, runs_.size());
    std::size_t kept = from;
    for (std::size_t i = from; i < to; ++i) {
        Run& run = runs_[i];
        if (run.range.length == 0)
            continue;
        // Compares with the last run kept, not with the last one read, so a whole series of equal
        // runs folds into one. If B in A B A has just become A, both later runs join the first and
        // one run is left.
        if (kept > from && runs_[kept - 1].attributes == run.attributes) {
            runs_[kept - 1].range.length += run.range.length;
            // Extending the end is enough because runs touch each other. The byte offsets must be
            // right before this point, as they are copied here.
            runs_[kept - 1].byteEnd = run.byteEnd;
            continue;
        }
        // Skips moving a run onto itself, which happens until the first run has been dropped.
        if (kept != i)
            runs_[kept] = std::move(run);
        ++kept;
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(kept), runs_.begin() + static_cast<std::ptrdiff_t>(to));
}

void AttributedString::rebuildOffsets()
{
    // Byte offsets follow from the UTF-16 ranges over the current text.
    std::size_t byte = 0;
    for (Run& run : runs_) {
        run.byteStart = byte;
        const std::string_view rest(text_.data() + byte, text_.size() - byte);
        // Each run starts at the byte where the one before it ended, so the range lengths must
        // already add up to the new text.
        byte += fd::text::utf8Offset(rest, run.range.length);
        run.byteEnd = byte;
    }
}

void AttributedString::apply(const TextAttributes& attributes, fd::text::Range range, bool merge)
{
    range = clamp(range);
    if (range.length == 0)
        return;
    // The start is split first. The second split can only insert after `first`, so that position
    // stays valid; in the other order the first split could shift `last`.
    const std::size_t first = splitAt(range.location);
    const std::size_t last = splitAt(range.location + range.length);
    for (std::size_t i = first; i < last; ++i) {
        if (merge)
            runs_[i].attributes.merge(attributes);
        else
            runs_[i].attributes = attributes;
    }
    mergeNeighbours(first, last);
}

void AttributedString::addAttributes(const TextAttributes& attributes, fd::text::Range range)
{
    apply(attributes, range, true);
}

void AttributedString::setAttributes(const TextAttributes& attributes, fd::text::Range range)
{
    apply(attributes, range, false);
}

void AttributedString::append(const AttributedString& other)
{
    // The old sizes are taken before text and length grow, since they are what the added runs move
    // by. Appending "cd" to "ab" turns its run {0, 2} into {2, 2}, bytes 2 to 4.
    const std::size_t byteShift = text_.size();
    const std::uint32_t shift = length_;
    const std::size_t shiftRuns = runs_.size();
    text_ += other.text_;
    length_ += other.length_;
    for (Run run : other.runs_) {
        run.range.location += shift;
        run.byteStart += byteShift;
        run.byteEnd += byteShift;
        runs_.push_back(std::move(run));
    }
    // The window reaches back one run, so the old last run joins the first added one when their
    // attributes are equal.
    mergeNeighbours(shiftRuns, runs_.size());
}

void AttributedString::append(std::string_view text, const TextAttributes& attributes)
{
    append(AttributedString(std::string(text), attributes));
}

void AttributedString::replaceCharacters(fd::text::Range range, std::string_view given)
{
    const std::string repaired = fd::text::isValidUtf8(given) ? std::string() : fd::text::repairUtf8(given);
    const std::string_view text = repaired.empty() ? given : std::string_view(repaired);
    range = clamp(range);
    // The attributes are copied before any run is split or erased. An insertion at 0 has no
    // character before it and takes the first run's; an empty string gives none.
    TextAttributes attributes;
    if (range.length > 0)
        attributes = attributesAt(range.location);
    else if (range.location > 0)
        attributes = attributesAt(range.location - 1);
    else if (!runs_.empty())
        attributes = runs_.front().attributes;
    const std::size_t first = splitAt(range.location);
    const std::size_t last = splitAt(range.location + range.length);
    // Read after both splits, when run borders fall exactly on the ends of the range. For an
    // insertion both positions are the same and no bytes are removed.
    const std::size_t byteStart = first < runs_.size() ? runs_[first].byteStart : text_.size();
    const std::size_t byteEnd = last < runs_.size() ? runs_[last].byteStart : text_.size();
    text_.replace(byteStart, byteEnd - byteStart, text);
    const std::uint32_t inserted = fd::text::utf16Length(text);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    // The zero byte offsets are filled in by rebuildOffsets() below. When the new text is empty
    // this run has length 0, and mergeNeighbours() drops it and may join the runs on either side.
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), Run{{range.location, inserted}, 0, 0, attributes});
    // Later runs move by the change in length. Replacing {2, 3} in "abcdef" by "X" moves a run at
    // 5 to 5 - 3 + 1 = 3, and the length goes from 6 to 4.
    for (std::size_t i = first + 1; i < runs_.size(); ++i)
        runs_[i].range.location = runs_[i].range.location - range.length + inserted;
    length_ = length_ - range.length + inserted;
    rebuildOffsets();
    mergeNeighbours(first, first + 1);
}

AttributedString AttributedString::substring(fd::text::Range range) const
{
    range = clamp(range);
    const std::size_t first = runAt(range.location);
    if (range.length == 0 || first == runs_.size())
        return AttributedString();
    // From the first run's bytes on, not from the start of the text: a paragraph costs its own length.
    const Run& start = runs_[first];
    const std::string_view from = std::string_view(text_).substr(start.byteStart);
    AttributedString out(fd::text::substring(from, {range.location - start.range.location, range.length}));
    // The constructor has set the text and length but also added one run without attributes, which
    // the clipped copies replace.
    out.runs_.clear();
    const std::uint32_t end = range.location + range.length;
    for (std::size_t i = first; i < runs_.size() && runs_[i].range.location < end; ++i) {
        const Run& run = runs_[i];
        // Each run is cut to the range and moved to start from 0. Taking {2, 3} out of runs 0 to 3
        // and 3 to 7 gives {0, 1} and {1, 2}. Neighbours still differ, so no joining is needed.
        const std::uint32_t a = std::max(run.range.location, range.location);
        const std::uint32_t b = std::min(run.range.location + run.range.length, end);
        out.runs_.push_back(Run{{a - range.location, b - a}, 0, 0, run.attributes});
    }
    out.rebuildOffsets();
    return out;
}

std::size_t AttributedString::hash() const
{
    std::size_t seed = std::hash<std::string>{}(text_);
    for (const Run& run : runs_) {
        // Lengths and byte offsets are left out because they follow from the text and the
        // locations of the runs.
        hashCombine(seed, run.range.location);
        hashCombine(seed, hashAttributes(run.attributes));
    }
    return seed;
}

} // namespace tov::gfx
