// The markup of the markup label: "<name key=value ...>text</name>" tags
// become tagged ranges (components) of the plain text. Positions are
// UTF-16 indexes into the plain text; a component's range is clamped to
// that text (or dropped) before anything uses it, however broken the
// markup.
#pragma once

#include "foundation/Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tov {

class MarkupLabelComponent {
public:
    static constexpr std::uint32_t kNoPosition = fd::text::kNotFound;

    MarkupLabelComponent() = default;
    MarkupLabelComponent(std::optional<std::string> text, std::string tag,
                         std::vector<std::pair<std::string, std::string>> attributes);
    MarkupLabelComponent(std::string tag, std::uint32_t position,
                         std::vector<std::pair<std::string, std::string>> attributes);

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    const std::string& tagLabel() const { return tagLabel_; }
    // In the order they were written; a key may repeat.
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }
    std::optional<std::string> attribute(std::string_view key) const;
    std::uint32_t position() const { return position_; }
    int componentIndex() const { return componentIndex_; }
    void setComponentIndex(int index) { componentIndex_ = index; }
    // "text: ..., position: ..., tag: ..., attributes: ...".
    std::string description() const;

    // The characters the component covers in a plain text of `length`
    // UTF-16 units: clamped to the text; none when its position is unknown.
    std::optional<fd::text::Range> rangeIn(std::uint32_t length) const;

private:
    std::optional<std::string> text_;
    // The text's length in UTF-16 units, counted once: drawing asks for every component's range.
    std::uint32_t length_ = 0;
    std::string tagLabel_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::uint32_t position_ = kNoPosition;
    int componentIndex_ = 0;
};

struct ParsedMarkup {
    std::string plainText;
    std::vector<MarkupLabelComponent> components;
};

// The label's parser: tags leave the text and become components (an opening
// paragraph tag leaves `paragraphReplacement`); "&lt;" and "&gt;" are decoded
// from the first tag on.
ParsedMarkup parseMarkup(std::string_view markup, std::string_view paragraphReplacement);
// The simpler parser: tags named in `validTags` stay in the text. Each other
// tag leaves the text and ends a component of the text since the tag before
// it (tagged with the name of a closing tag; with the attributes of the last
// opening tag that left, "key=value" pieces with one "="); past the last such
// tag the rest is a component too. Entities stay as written.
ParsedMarkup parseKeepingTags(std::string_view markup, const std::vector<std::string>& validTags);

} // namespace tov
