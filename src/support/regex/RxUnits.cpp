// UTF-8 <-> UTF-16 with fast paths for common text, ICU's strict converters
// for the rest, and fd::text for ill-formed text (which ICU's strict forms
// refuse), so that replacement characters fall where they fall elsewhere.
#include "support/regex/RxUnits.h"

#include "foundation/Text.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace tov::rx {

namespace {

constexpr std::uint64_t kHighBytes = 0x8080808080808080ull;

// How far a fast path got: units read and units written.
struct Progress {
    std::size_t read = 0;
    std::size_t written = 0;
};

bool isTrail(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes the leading run of ASCII and of well-formed two- and three-byte
// characters (chat text is mostly these); E0 and ED leads, four-byte
// characters and anything ill-formed stop it.
Progress decodeCommon(std::string_view text, char16_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n) {
        unsigned b = p[i];
        if (b < 0x80) {
            std::uint64_t word = kHighBytes;
            if (i + 8 <= n)
                std::memcpy(&word, p + i, 8);
            if ((word & kHighBytes) == 0) {
                for (std::size_t k = 0; k < 8; ++k)
                    out[o + k] = p[i + k];
                i += 8;
                o += 8;
                continue;
            }
            out[o++] = static_cast<char16_t>(b);
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && isTrail(p[i + 1])) {
            out[o++] = static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && isTrail(p[i + 1]) && isTrail(p[i + 2])) {
            out[o++] = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return {i, o};
}

// Copies the leading run of units below 0x80, four at a time.
Progress copyAscii(std::u16string_view units, char* out)
{
    constexpr std::uint64_t kHighUnitBits = 0xFF80FF80FF80FF80ull;
    const std::size_t n = units.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units.data() + i, 8);
        if (word & kHighUnitBits)
            break;
        for (std::size_t k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(units[i + k]);
    }
    for (; i < n && units[i] < 0x80; ++i)
        out[i] = static_cast<char>(units[i]);
    return {i, i};
}

// Writes the converted form of in into out from start on, out ending with
// it: what the fast path takes (it writes no more units than it reads), the
// rest through ICU's strict converter (at most perUnit units out per unit
// in), or through fd::text when ICU finds it ill-formed.
template <class Out, class In, class Fast, class Strict, class Lenient>
void convert(Out& out, std::size_t start, std::basic_string_view<In> in, Fast fast, std::size_t perUnit, Strict strict,
             Lenient lenient)
{
    // Resizing over what out held already writes no zeros there.
    out.resize(start + in.size());
    Progress done = fast(in, out.data() + start);
    if (done.read == in.size()) {
        out.resize(start + done.written);
        return;
    }
    auto rest = in.substr(done.read);
    start += done.written;
    if (rest.size() < INT_MAX / perUnit) {
        out.resize(start + rest.size() * perUnit);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        strict(out.data() + start, static_cast<int32_t>(rest.size() * perUnit), &length, rest.data(),
               static_cast<int32_t>(rest.size()), &status);
        if (U_SUCCESS(status)) {
            out.resize(start + static_cast<std::size_t>(length));
            return;
        }
    }
    out.resize(start);
    out += lenient(rest);
}

} // namespace

void assignUtf16(std::u16string& out, std::string_view text)
{
    // A UTF-8 text never has fewer bytes than its UTF-16 form has units.
    convert(out, 0, text, decodeCommon, 1, u_strFromUTF8, fd::text::toUtf16);
}

void appendUtf8(std::string& out, std::u16string_view units)
{
    // Three bytes at most per unit: a pair of surrogates makes four.
    convert(out, out.size(), units, copyAscii, 3, u_strToUTF8, fd::text::toUtf8);
}

std::string toUtf8(std::u16string_view units)
{
    std::string out;
    appendUtf8(out, units);
    return out;
}

} // namespace tov::rx
