// UTF-8 storage with UTF-16 counting: one decoder (maximal ill-formed
// subsequences as U+FFFD) under every helper, with ASCII fast paths.
#include "foundation/Text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace tov::fd::text {

namespace {

// Answers UTF-16 questions (lengths, units, ranges) about UTF-8 strings, and searches, trims,
// splits, escapes and case-maps them. A caller's unit index goes through locate() to a byte
// offset, and an offset found by searching goes back through utf16Index(). Counting, conversion
// and trimming rest on decode(), where an ill-formed stretch is one U+FFFD and so one unit; this
// keeps positions in broken text consistent between helpers. ICU supplies the case mapping,
// character classes and decomposition. The one lasting object is the case map, built on first use.
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One decoding step. bytes is at least 1 even when valid is false. cp is then U+FFFD, but a
// genuine U+FFFD in the text has valid true, so test valid and not cp.
struct Decoded {
    char32_t cp;
    std::uint32_t bytes;
    bool valid;
};

// The character at p (n >= 1 bytes available). Ill-formed input yields U+FFFD
// over its maximal subpart, so decoding always makes progress.
inline Decoded decode(const unsigned char* p, std::size_t n) noexcept
{
    unsigned b0 = p[0];
    if (b0 < 0x80)
        return {b0, 1, true};
    std::uint32_t need;
    char32_t cp;
    // The range allowed for the next trail byte. It is narrowed only for the first one after
    // certain lead bytes, to shut out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they end in the last branch together with
    // stray trail bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F; // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::uint32_t k = 1; k <= need; ++k) {
        // The offending byte is not consumed, as it may begin a good character: E2 82 41 gives
        // U+FFFD over two bytes, then "A" on the next call.
        if (k >= n || p[k] < lo || p[k] > hi)
            return {kReplacement, k, false};
        cp = (cp << 6) | (p[k] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, need + 1, true};
}

inline Decoded decodeAt(std::string_view s, std::size_t pos) noexcept
{
    return decode(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos);
}

inline std::uint32_t unitsOf(char32_t cp) noexcept
{
    return cp >= 0x10000 ? 2 : 1;
}

inline bool isTrail(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

inline bool isAsciiWord(std::uint64_t w) noexcept
{
    // The mask picks the top bit of each of the eight bytes, so the machine's byte order does not
    // matter.
    return (w & 0x8080808080808080ull) == 0;
}

// Length of the leading all-ASCII run.
inline std::size_t asciiPrefix(std::string_view s) noexcept
{
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        // memcpy allows a read at any alignment, which a pointer cast would not.
        std::memcpy(&w, s.data() + i, 8);
        if (!isAsciiWord(w))
            break;
    }
    // Finds the exact end inside a word that failed the test, and covers a tail shorter than eight
    // bytes.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

inline std::uint32_t clampUnits(std::size_t n) noexcept
{
    // Public counts are 32-bit, so a longer text saturates at UINT32_MAX and does not wrap to a
    // small number.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// cp must not be a surrogate; toUtf8 replaces lone ones before calling. As an example, U+20AC goes
// out as E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Where UTF-16 index `index` falls: the byte offset of the character that
// holds it, the units before that character, and whether the index is the
// second half of a surrogate pair. Walks on from a known earlier position.
struct Position {
    std::size_t byte = 0;
    std::uint64_t units = 0;
    bool splitsPair = false;
};

// An index past the end gives the byte size and the full unit count. A given start must lie on a
// character boundary and carry the matching unit count. For "a", U+1F600, "b", index 2 gives byte
// 1, units 1 and splitsPair true, while index 3 gives byte 5, units 3.
Position locate(std::string_view s, std::uint64_t index, Position from = {}) noexcept
{
    std::size_t pos = from.byte;
    std::uint64_t units = from.units;
    while (pos < s.size() && units < index) {
        auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            // Skip a run of ASCII at once, up to the index.
            std::size_t run = std::min<std::uint64_t>(index - units, s.size() - pos);
            std::size_t ascii = asciiPrefix(s.substr(pos, run));
            pos += ascii;
            units += ascii;
            continue;
        }
        Decoded d = decodeAt(s, pos);
        std::uint32_t u = d.valid ? unitsOf(d.cp) : 1;
        // units is below index here, so only a two-unit character can overshoot, and by exactly
        // one: the index is its low half.
        if (units + u > index)
            return {pos, units, true};
        pos += d.bytes;
        units += u;
    }
    return {pos, units, false};
}

inline unsigned char foldAscii(unsigned char c) noexcept
{
    // Bytes from 0x80 up pass unchanged, so characters outside ASCII are compared exactly and
    // folding never changes a length.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

enum class Folding { Exact, Ascii };

bool matchesAt(std::string_view s, std::size_t pos, std::string_view needle, Folding folding) noexcept
{
    // The first test keeps the subtraction in the second from wrapping.
    if (pos > s.size() || s.size() - pos < needle.size())
        return false;
    if (folding == Folding::Exact)
        return std::memcmp(s.data() + pos, needle.data(), needle.size()) == 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (foldAscii(static_cast<unsigned char>(s[pos + i])) != foldAscii(static_cast<unsigned char>(needle[i])))
            return false;
    }
    return true;
}

// A match must begin and end on character boundaries.
inline bool onBoundaries(std::string_view s, std::size_t pos, std::size_t n) noexcept
{
    // Matters when the needle is itself a fragment: the lone byte A9 is found inside C3 A9, but at
    // a trail byte, so the match is refused.
    return (pos >= s.size() || !isTrail(s[pos])) && (pos + n >= s.size() || !isTrail(s[pos + n]));
}

constexpr std::size_t npos = std::string_view::npos;

std::size_t findForward(std::string_view s, std::string_view needle, std::size_t from, Folding folding) noexcept
{
    // The needle must not be empty; rangeOfString, split and replaceOccurrences each deal with
    // that before they get here.
    while (from <= s.size() && s.size() - from >= needle.size()) {
        std::size_t pos;
        if (folding == Folding::Exact) {
            pos = s.find(needle, from);
            if (pos == npos)
                return npos;
        } else {
            pos = from;
            while (!matchesAt(s, pos, needle, folding)) {
                if (++pos + needle.size() > s.size())
                    return npos;
            }
        }
        if (onBoundaries(s, pos, needle.size()))
            return pos;
        // The match cut a character in two, so the search resumes one byte on; a proper match may
        // overlap the refused one.
        from = pos + 1;
    }
    return npos;
}

std::size_t findBackward(std::string_view s, std::string_view needle, Folding folding) noexcept
{
    if (needle.size() > s.size())
        return npos;
    // The decrement sits in the test so that offset 0 is still tried with an unsigned counter: 5
    // bytes and a needle of 2 give 3, 2, 1, 0.
    for (std::size_t pos = s.size() - needle.size() + 1; pos-- > 0;) {
        if (matchesAt(s, pos, needle, folding) && onBoundaries(s, pos, needle.size()))
            return pos;
    }
    return npos;
}

// Calls fn(piece, isLast) for each stretch between occurrences of a
// non-empty separator, left to right.
template <class Fn> void forEachPiece(std::string_view s, std::string_view separator, Fn fn)
{
    std::size_t from = 0;
    for (;;) {
        // Separators at either end or side by side give empty pieces: "a,,b" yields "a", an empty
        // piece and "b". An empty s yields one empty piece, marked last.
        std::size_t pos = findForward(s, separator, from, Folding::Exact);
        if (pos == npos) {
            fn(s.substr(from), true);
            return;
        }
        fn(s.substr(from, pos - from), false);
        from = pos + separator.size();
    }
}

// The first unit of the character in UTF-16, for ordering as the phone does.
inline std::uint32_t firstUnit(char32_t cp) noexcept
{
    // High surrogates sort below U+E000 to U+FFFF, so U+1F600 (first unit D83D) comes before
    // U+FF01, the reverse of code point order.
    return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10);
}

bool isWhitespace(char32_t c) noexcept
{
    if (c < 0x80)
        return c == ' ' || c == '\t';
    // This category includes the no-break space U+00A0, so it is trimmed as well.
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t c) noexcept
{
    // The range 0x0A to 0x0D takes in vertical tab and form feed besides line feed and carriage
    // return.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The result is a view into s and must not outlive its storage. An ill-formed stretch is no member
// of any set: it stops the trimming on its side and is kept.
template <class Member> std::string_view trimWith(std::string_view s, Member member) noexcept
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        Decoded d = decodeAt(s, begin);
        if (!d.valid || !member(d.cp))
            break;
        begin += d.bytes;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Three steps back are enough, as a UTF-8 character has at most three trail bytes.
        for (int steps = 0; steps < 3 && start > begin && isTrail(s[start]); ++steps)
            --start;
        Decoded d = decode(reinterpret_cast<const unsigned char*>(s.data()) + start, end - start);
        // The character must fill the stretch exactly. With C3 A9 followed by a stray A9, decoding
        // covers two of the three bytes, so trimming stops there.
        if (!d.valid || d.bytes != end - start || !member(d.cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

using CaseMapPtr = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;

// The root locale's mapping: the same for every user, as the phone's plain
// lower/upper-case forms are.
const UCaseMap* rootCaseMap()
{
    // Initialising a local static is thread-safe, so the first callers may race here. mapCase
    // falls back to ASCII mapping if the result is null.
    static const CaseMapPtr map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return CaseMapPtr(ucasemap_open("", 0, &status), &ucasemap_close);
    }();
    return map.get();
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string mapCase(std::string_view s, Utf8CaseFn fn, std::string (*asciiFn)(std::string_view))
{
    // ICU lengths are int32_t. Repair can turn one bad byte into three, so a quarter of the
    // maximum leaves room for that. Longer text outside ASCII has only its ASCII letters mapped.
    if (asciiPrefix(s) == s.size() || s.size() > INT32_MAX / 4 || !rootCaseMap())
        return asciiFn(s);
    std::string input = isValidUtf8(s) ? std::string(s) : repairUtf8(s);
    std::string out(input.size() + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(rootCaseMap(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                   static_cast<int32_t>(input.size()), &status);
    // On overflow ICU returns the full length needed, so the second call has exactly enough room.
    // A missing place for the closing NUL is only a warning and passes the check below.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        status = U_ZERO_ERROR;
        n = fn(rootCaseMap(), out.data(), n, input.data(), static_cast<int32_t>(input.size()), &status);
    }
    if (U_FAILURE(status))
        return asciiFn(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::uint32_t utf16Length(std::string_view s) noexcept
{
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t ascii = asciiPrefix(s.substr(pos));
        pos += ascii;
        units += ascii;
        if (pos >= s.size())
            break;
        Decoded d = decodeAt(s, pos);
        pos += d.bytes;
        units += d.valid ? unitsOf(d.cp) : 1;
    }
    return clampUnits(units);
}

std::optional<char16_t> utf16UnitAt(std::string_view s, std::uint32_t index) noexcept
{
    Position p = locate(s, index);
    // Also the way out for an index at or past the end, where locate stops at the text's size.
    if (p.byte >= s.size())
        return std::nullopt;
    Decoded d = decodeAt(s, p.byte);
    if (!d.valid || d.cp < 0x10000)
        return static_cast<char16_t>(d.cp);
    char32_t v = d.cp - 0x10000;
    // For U+1F600, v is 0xF600: the first of its two indexes gives D83D, the second DE00.
    return static_cast<char16_t>(p.splitsPair ? 0xDC00 + (v & 0x3FF) : 0xD800 + (v >> 10));
}

std::u16string toUtf16(std::string_view s)
{
    std::u16string out;
    // No character takes more UTF-16 units than UTF-8 bytes, so this one reservation is enough.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++pos;
            continue;
        }
        Decoded d = decodeAt(s, pos);
        pos += d.bytes;
        if (d.cp < 0x10000) {
            out += static_cast<char16_t>(d.cp);
            continue;
        }
        char32_t v = d.cp - 0x10000;
        out += static_cast<char16_t>(0xD800 + (v >> 10));
        out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    return out;
}

std::string toUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t u = s[i];
        // Joined only when a low half follows directly: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A half on its own becomes U+FFFD below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

std::size_t utf8Offset(std::string_view s, std::uint32_t index) noexcept
{
    // An index in the middle of a surrogate pair gives the start of that character, and one past
    // the end gives the size.
    return locate(s, index).byte;
}

std::uint32_t utf16Index(std::string_view s, std::size_t byteOffset) noexcept
{
    std::size_t limit = std::min(byteOffset, s.size());
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < limit) {
        std::size_t ascii = asciiPrefix(s.substr(pos, limit - pos));
        pos += ascii;
        units += ascii;
        if (pos >= limit)
            break;
        Decoded d = decodeAt(s, pos);
        // An offset inside a character counts only what comes before it: in 61 C3 A9 both offset 1
        // and offset 2 give index 1.
        if (pos + d.bytes > limit)
            break;
        pos += d.bytes;
        units += d.valid ? unitsOf(d.cp) : 1;
    }
    return clampUnits(units);
}

std::string substring(std::string_view s, Range range)
{
    Position start = locate(s, range.location);
    if (start.byte >= s.size())
        return {};
    // Added in 64 bits, as location plus length may exceed UINT32_MAX.
    std::uint64_t endIndex = std::uint64_t{range.location} + range.length;
    std::string out;
    std::size_t from = start.byte;
    if (start.splitsPair) {
        // An empty range inside a pair must give an empty string, not a replacement character.
        if (range.length == 0)
            return {};
        out += kReplacementUtf8; // the low half
        from += decodeAt(s, from).bytes;
        // Moves the start past the whole pair so its bytes are not copied. For U+1F600 and "b",
        // range {1, 1} resumes at byte 4, unit 2, which is already the end, and yields just
        // U+FFFD.
        start = Position{from, start.units + 2, false};
    }
    Position end = locate(s, endIndex, start);
    out.append(s.substr(from, end.byte - from));
    if (end.splitsPair)
        out += kReplacementUtf8; // the high half
    return out;
}

std::string substringFrom(std::string_view s, std::uint32_t from)
{
    // The largest length whose sum with from still fits 32 bits; substring stops at the end of the
    // text anyway.
    return substring(s, Range{from, UINT32_MAX - from});
}

std::string substringTo(std::string_view s, std::uint32_t to)
{
    return substring(s, Range{0, to});
}

Range rangeOfString(std::string_view s, std::string_view needle, SearchOptions options)
{
    if (needle.empty() || needle.size() > s.size())
        return kNotFoundRange;
    // Case is ignored for ASCII letters only, so a match has as many bytes as the needle.
    Folding folding = hasOption(options, SearchOptions::CaseInsensitive) ? Folding::Ascii : Folding::Exact;
    bool backwards = hasOption(options, SearchOptions::Backwards);
    std::size_t pos = npos;
    if (hasOption(options, SearchOptions::Anchored)) {
        // With Backwards the anchor is the end of the text. The size check above keeps the
        // subtraction in range.
        std::size_t at = backwards ? s.size() - needle.size() : 0;
        if (matchesAt(s, at, needle, folding) && onBoundaries(s, at, needle.size()))
            pos = at;
    } else {
        pos = backwards ? findBackward(s, needle, folding) : findForward(s, needle, 0, folding);
    }
    if (pos == npos)
        return kNotFoundRange;
    return Range{utf16Index(s, pos), utf16Length(s.substr(pos, needle.size()))};
}

bool hasPrefix(std::string_view s, std::string_view prefix) noexcept
{
    // An empty prefix is no match, unlike with starts_with; hasSuffix keeps the same rule.
    return !prefix.empty() && s.starts_with(prefix);
}

bool hasSuffix(std::string_view s, std::string_view suffix) noexcept
{
    return !suffix.empty() && s.ends_with(suffix);
}

std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b) noexcept
{
    std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    unsigned char fa = 0;
    unsigned char fb = 0;
    for (; i < n; ++i) {
        fa = foldAscii(static_cast<unsigned char>(a[i]));
        fb = foldAscii(static_cast<unsigned char>(b[i]));
        if (fa != fb)
            break;
    }
    // No difference in the common part, so the shorter text sorts first.
    if (i == n)
        return a.size() <=> b.size();
    // An ASCII byte is lower than any byte of a longer character, so the bytes alone decide.
    if (fa < 0x80 || fb < 0x80)
        return fa <=> fb;
    // Both differ inside non-ASCII characters that start at the same offset.
    std::size_t start = i;
    for (int steps = 0; steps < 3 && start > 0 && isTrail(a[start]); ++steps)
        --start;
    Decoded da = decodeAt(a, start);
    Decoded db = decodeAt(b, start);
    if (da.cp != db.cp) {
        // Ordered by UTF-16 unit; two characters above U+FFFF may share a high half, and then the
        // code points settle it.
        std::uint32_t ua = firstUnit(da.cp);
        std::uint32_t ub = firstUnit(db.cp);
        return ua != ub ? ua <=> ub : da.cp <=> db.cp;
    }
    // Reached when both sides decode alike, as two different ill-formed stretches do. Comparing
    // the bytes keeps unequal texts from ranking as equivalent.
    return fa <=> fb;
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && matchesAt(a, 0, b, Folding::Ascii);
}

std::string asciiLowercase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return out;
}

std::string asciiUppercase(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return out;
}

std::string lowercase(std::string_view s)
{
    return mapCase(s, &ucasemap_utf8ToLower, &asciiLowercase);
}

std::string uppercase(std::string_view s)
{
    // One character may become two: U+00DF gives "SS".
    return mapCase(s, &ucasemap_utf8ToUpper, &asciiUppercase);
}

std::string_view trim(std::string_view s, CharacterSet set) noexcept
{
    if (set == CharacterSet::Whitespace)
        return trimWith(s, isWhitespace);
    return trimWith(s, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

std::string_view trimCharacters(std::string_view s, std::string_view characters) noexcept
{
    // The set is decoded afresh for each character tested, which suits short sets. Ill-formed
    // stretches in it match nothing.
    return trimWith(s, [characters](char32_t c) {
        for (std::size_t pos = 0; pos < characters.size();) {
            Decoded d = decodeAt(characters, pos);
            if (d.valid && d.cp == c)
                return true;
            pos += d.bytes;
        }
        return false;
    });
}

// The pieces are views into s, so its storage must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    if (separator.empty()) {
        pieces.push_back(s);
        return pieces;
    }
    forEachPiece(s, separator, [&](std::string_view piece, bool) { pieces.push_back(piece); });
    return pieces;
}

std::string replaceOccurrences(std::string_view s, std::string_view target, std::string_view replacement)
{
    // An empty target would be found at the same offset again and again, and forEachPiece would
    // never finish.
    if (target.empty())
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    // Replacements go straight to the output and are not searched again: "a" to "aa" in "aba"
    // gives "aabaa".
    forEachPiece(s, target, [&](std::string_view piece, bool last) {
        out.append(piece);
        if (!last)
            out.append(replacement);
    });
    return out;
}

std::string escapeMarkup(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Going byte by byte is enough, as ASCII values never occur inside a multi-byte character. An
    // ampersand that already begins an entity is escaped again.
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string escapeQuotedParameterName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // A percent sign passes through, so a name that already holds %22 comes out the same as one
    // holding a quote.
    for (char c : name) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

std::string percentEscape(std::string_view bytes, const ByteSet& allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Escapes bytes, not characters: C3 A9 becomes %C3%A9 unless the set allows those bytes.
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (allowed.contains(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The count includes the percent sign, so "%4" leaves 2 and the whole conversion fails.
        if (s.size() - i < 3)
            return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only at the end, because one character's bytes may come from several escapes, as in
    // %C3%A9.
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view s) noexcept
{
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos += asciiPrefix(s.substr(pos));
        if (pos >= s.size())
            return true;
        Decoded d = decodeAt(s, pos);
        if (!d.valid)
            return false;
        pos += d.bytes;
    }
    return true;
}

// Well-formed text comes out unchanged. An ill-formed stretch counted as one unit before and still
// does as U+FFFD, so UTF-16 indexes keep their meaning. The bytes FF 41 become EF BF BD 41, so
// byte offsets may shift.
std::string repairUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t ascii = asciiPrefix(s.substr(pos));
        out.append(s.substr(pos, ascii));
        pos += ascii;
        if (pos >= s.size())
            break;
        Decoded d = decodeAt(s, pos);
        if (d.valid)
            out.append(s.substr(pos, d.bytes));
        else
            out += kReplacementUtf8;
        pos += d.bytes;
    }
    return out;
}

Character characterAt(std::string_view s, std::size_t byteOffset) noexcept
{
    if (byteOffset >= s.size())
        return {};
    // The offset should be the start of a character; on a trail byte the result is U+FFFD over one
    // byte. The length is at least 1, so a caller adding it moves on.
    const Decoded d = decodeAt(s, byteOffset);
    return {d.cp, d.bytes};
}

bool isAlphanumeric(char32_t c) noexcept
{
    // Marks count too, so a letter followed by a combining accent passes throughout.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::u32string foldCaseAndDiacritics(std::string_view s)
{
    const std::u16string utf16 = toUtf16(s);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // Three units per input unit, plus eight. If that were too little, ICU would report an
    // overflow and the fallback below would apply.
    std::u16string decomposed(utf16.size() * 3 + 8, u'\0');
    int32_t n = 0;
    if (U_SUCCESS(status)) {
        n = unorm2_normalize(nfd, utf16.data(), static_cast<int32_t>(utf16.size()), decomposed.data(),
                             static_cast<int32_t>(decomposed.size()), &status);
    }
    if (U_FAILURE(status)) {
        // Without decomposition, case is still folded, but precomposed letters keep their accents.
        decomposed = utf16;
        n = static_cast<int32_t>(utf16.size());
    }
    std::u32string out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, n, c);
        // U+00C9 was decomposed into "E" and U+0301; the mark is dropped here and the letter folds
        // to "e".
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        // This folding maps one code point to one, so the result has one entry for each character
        // kept.
        out += static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
    return out;
}

} // namespace tov::fd::text
