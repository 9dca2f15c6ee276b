// Text checks and clean-ups of the screens: the null-text rule, tag
// removal, date text reformatting, trimming and number texts; attributed
// text with line spacing and the size it needs (list cells and row heights).
#pragma once

#include "core/crypto/ByteInput.h"
#include "foundation/Value.h"
#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "graphics/Geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class NSStringTrim {
public:
    NSStringTrim() = delete;

    // True for nil, the null marker, "", "null" and "(null)" (no trimming).
    static bool isNull(const fd::Value& text);
    // The text with every "<...>" tag removed; a "<" without a later ">" stays.
    static std::string flattenHTML(std::string_view text);
    // A timestamp text ("yyyy-MM-dd HH:mm:ss") written in another format;
    // nothing when the text is not a timestamp.
    static std::optional<std::string> getStringDateWithFormat(std::string_view text, std::string_view format);
    // The text in the font with a paragraph style of that line spacing over all of it.
    static gfx::AttributedString attributedStringFromStingWithFont(std::string_view text, const gfx::Font& font,
                                                                   double lineSpacing);
    // The size the text needs within `size`, measured as the running system
    // version measures it: from 7.0 a text view's fitting size (the width
    // given; the text's height and the view's insets), on 6.x the attributed
    // text's own size (zero without text), before that a label's fitting size.
    static gfx::Size boundingRectWithSize(std::string_view text, gfx::Size size, const gfx::Font& font,
                                          double lineSpacing);
    // Padded standard Base64; "" for empty data.
    static std::string base64EncodedStringFrom(ByteInput data);
    // The text with the given characters trimmed from both ends.
    static std::string trim(std::string_view text, std::string_view characters);
    // The text's number written "%.0f".
    static std::string trimDecimals(std::string_view text);
    // The part before the first space.
    static std::string trimTime(std::string_view text);
    // "0.0" for a null text, else the text's number written "%f".
    static std::string getFloat(const fd::Value& text);
};

} // namespace tov
