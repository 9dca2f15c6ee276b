// Lenient Base64 decoding: gathers values four at a time.
#include "core/crypto/NSDataBase64Additions.h"

#include "foundation/Base64.h"

namespace tov {

// Decodes Base64 text by collecting six-bit values in a group of four and writing three bytes for
// each full group.
std::vector<std::uint8_t> NSDataBase64Additions::base64DataFromString(std::optional<std::string_view> text)
{
    std::vector<std::uint8_t> out;
    if (!text)
        return out;
    // The extra 2 leaves room for the bytes of a short last group.
    out.reserve(text->size() / 4 * 3 + 2);
    std::uint8_t group[4] = {};
    int gathered = 0;
    for (char c : *text) {
        if (c == fd::base64::kPad) {
            // A short group still gives what its values hold.
            if (gathered >= 1)
                out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
            if (gathered == 3)
                out.push_back(static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2));
            return out;
        }
        const std::uint8_t v = fd::base64::kStandardDecodeTable[static_cast<unsigned char>(c)];
        if (v >= 64)
            continue;
        group[gathered++] = v;
        if (gathered < 4)
            continue;
        out.push_back(static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4));
        out.push_back(static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2));
        out.push_back(static_cast<std::uint8_t>(group[2] << 6 | group[3]));
        gathered = 0;
        // A later group cut short after one value still reads group[1], which must then be zero.
        group[1] = group[2] = 0;
    }
    return out;
}

} // namespace tov
