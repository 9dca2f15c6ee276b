// UTF-8 <-> UTF-16 with an ASCII fast path, ICU's strict converters for the
// rest, and fd::text for ill-formed text (which ICU's strict forms refuse), so
// that replacement characters fall exactly where they fall everywhere else.
#include "support/regex/RxUnits.h"

#include "foundation/Text.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tov::rx {

namespace {

// Copies the leading run of units below 0x80 from in to out, a 64-bit word
// at a time; answers its length.
template <class From, class To> std::size_t copyAscii(const From* in, std::size_t n, To* out)
{
    constexpr std::size_t kPerWord = 8 / sizeof(From);
    constexpr std::uint64_t kHighBits = sizeof(From) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
    std::size_t i = 0;
    for (; i + kPerWord <= n; i += kPerWord) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (word & kHighBits)
            break;
        for (std::size_t k = 0; k < kPerWord; ++k)
            out[i + k] = static_cast<To>(in[i + k]);
    }
    for (; i < n && static_cast<std::make_unsigned_t<From>>(in[i]) < 0x80; ++i)
        out[i] = static_cast<To>(in[i]);
    return i;
}

// Appends the converted form of in to out: the leading ASCII run copied, the
// rest through ICU's strict converter (at most perUnit units out per unit in),
// or through fd::text when ICU finds it ill-formed.
template <class Out, class In, class Strict, class Lenient>
void append(Out& out, std::basic_string_view<In> in, std::size_t perUnit, Strict strict, Lenient lenient)
{
    std::size_t start = out.size();
    out.resize(start + in.size());
    std::size_t done = copyAscii(in.data(), in.size(), out.data() + start);
    if (done == in.size())
        return;
    auto rest = in.substr(done);
    start += done;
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
    out.clear();
    // A UTF-8 text never has fewer bytes than its UTF-16 form has units.
    append(out, text, 1, u_strFromUTF8, fd::text::toUtf16);
}

void appendUtf8(std::string& out, std::u16string_view units)
{
    // Three bytes at most per unit: a pair of surrogates makes four.
    append(out, units, 3, u_strToUTF8, fd::text::toUtf8);
}

std::string toUtf8(std::u16string_view units)
{
    std::string out;
    appendUtf8(out, units);
    return out;
}

} // namespace tov::rx
