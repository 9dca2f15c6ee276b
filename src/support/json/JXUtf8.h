// UTF-8 sequence check and the fast byte searches of the JSON readers and
// writers (SSE2 sixteen bytes at a time where available).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tov {

struct JXUtf8Sequence {
    enum class Status : std::uint8_t { Valid, Exhausted, Illegal };
    Status status;
    // Valid: the sequence's length. Otherwise: how many bytes to pass over
    // (the lead and the continuation bytes after it, at most one more than
    // the lead announced).
    std::uint32_t length;
    char32_t codePoint; // Valid only
};

// U+FDD0 to U+FDEF and the last two code points of every plane: refused in
// text like ill-formed sequences.
inline bool jxIsNoncharacter(char32_t c) noexcept
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Checks the well-formed UTF-8 sequence starting at the lead byte `p` (0x80
// or above). A sequence cut off by the end of the input with nothing but
// continuation bytes is Exhausted; anything else ill-formed, and a
// noncharacter, is Illegal.
JXUtf8Sequence jxCheckUtf8(const unsigned char* p, const unsigned char* end) noexcept;

// Passes the well-formed sequences of a run of non-ASCII text from p; stops
// at the first ASCII byte or at the lead of an ill-formed sequence.
inline const unsigned char* jxSkipUtf8(const unsigned char* p, const unsigned char* end) noexcept
{
    while (p < end && *p >= 0x80) {
        unsigned char c = p[0];
        std::ptrdiff_t left = end - p;
        // Two- and three-byte characters are the common ones; the rest take the full check.
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
            p += 2;
            continue;
        }
        if ((c & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
            !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] > 0x9F) &&
            !(c == 0xEF && ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) || (p[1] == 0xBF && p[2] >= 0xBE)))) {
            p += 3;
            continue;
        }
        JXUtf8Sequence s = jxCheckUtf8(p, end);
        if (s.status != JXUtf8Sequence::Status::Valid)
            return p;
        p += s.length;
    }
    return p;
}

// The first byte in [p, end) that is not a blank (0x20).
inline const unsigned char* jxSkipBlanks(const unsigned char* p, const unsigned char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    while (end - p >= 16) {
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), blank)));
        if (bits != 0xFFFF)
            return p + __builtin_ctz(~bits);
        p += 16;
    }
#endif
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// The value of a hex digit of either case, or -1.
inline int jxHexDigit(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline std::size_t jxEncodeUtf8(char32_t c, unsigned char* out) noexcept
{
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Which bytes a search stops at, besides the double quote and the backslash.
enum JXStop : unsigned {
    kJXStopControl = 1, // below 0x20
    kJXStopHigh = 2,    // 0x80 and above
    kJXStopSlash = 4,   // '/'
};

template <unsigned Stops> inline bool jxIsStop(unsigned char c) noexcept
{
    return c == '"' || c == '\\' || ((Stops & kJXStopControl) && c < 0x20) || ((Stops & kJXStopHigh) && c >= 0x80) ||
           ((Stops & kJXStopSlash) && c == '/');
}

// The first byte in [p, end) that is a double quote, a backslash or one of
// `Stops`; end when there is none.
template <unsigned Stops> inline const unsigned char* jxFindStop(const unsigned char* p, const unsigned char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        if constexpr ((Stops & kJXStopControl) && (Stops & kJXStopHigh)) {
            // A signed comparison catches 0x00-0x1F and 0x80-0xFF at once.
            m = _mm_or_si128(m, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        } else if constexpr (Stops & kJXStopControl) {
            m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
        } else if constexpr (Stops & kJXStopHigh) {
            m = _mm_or_si128(m, _mm_cmplt_epi8(v, _mm_setzero_si128()));
        }
        if constexpr (Stops & kJXStopSlash)
            m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        if (int bits = _mm_movemask_epi8(m))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
#endif
    while (p < end && !jxIsStop<Stops>(*p))
        ++p;
    return p;
}

// The first byte in [p, end) that is 0x80 or above; end when there is none.
inline const unsigned char* jxFindHigh(const unsigned char* p, const unsigned char* end) noexcept
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (int bits = _mm_movemask_epi8(v))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
#endif
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

} // namespace tov
