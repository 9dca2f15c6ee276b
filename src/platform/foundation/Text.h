// Text helpers with the phone's counting rules: storage is UTF-8, while every
// length, index and range is counted in UTF-16 code units.
//
// Ill-formed UTF-8 in an input counts as one U+FFFD per maximal ill-formed
// subsequence (the Unicode recommended practice), everywhere in this file.
// Where the phone would raise on an index past the end, these helpers clamp.
// Case-insensitive search and comparison fold ASCII letters only.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::fd::text {

// The phone's "not found" marker for locations (a 32-bit platform's maximum int).
inline constexpr std::uint32_t kNotFound = 2147483647;

struct Range {
    std::uint32_t location = 0;
    std::uint32_t length = 0;

    constexpr bool operator==(const Range&) const = default;
};

inline constexpr Range kNotFoundRange{kNotFound, 0};

// ---- counting and conversion ------------------------------------------------

std::uint32_t utf16Length(std::string_view s) noexcept;
// The UTF-16 unit at index (one half of a surrogate pair for characters beyond
// the BMP); nullopt past the end.
std::optional<char16_t> utf16UnitAt(std::string_view s, std::uint32_t index) noexcept;

std::u16string toUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);

// Byte offset of UTF-16 index; past the end gives s.size(). An index that falls
// between the two halves of a surrogate pair gives the start of that character.
std::size_t utf8Offset(std::string_view s, std::uint32_t utf16Index) noexcept;
// UTF-16 index of a byte offset; an offset inside a character counts only the
// characters that end at or before it; past the end gives utf16Length(s).
std::uint32_t utf16Index(std::string_view s, std::size_t byteOffset) noexcept;

// ---- substrings ---------------------------------------------------------------

// Ranges are clamped to the text: a location past the end gives "", a length
// reaching past the end stops there. When a range boundary cuts a surrogate
// pair, the half that falls inside the range becomes U+FFFD, so the result is
// well-formed and its UTF-16 length is exactly the clamped range length.
std::string substring(std::string_view s, Range range);
std::string substringFrom(std::string_view s, std::uint32_t from);
std::string substringTo(std::string_view s, std::uint32_t to);

// ---- search and comparison --------------------------------------------------

enum class SearchOptions : std::uint32_t {
    None = 0,
    CaseInsensitive = 1, // ASCII letters only
    Backwards = 4,       // the last occurrence
    Anchored = 8,        // only at the start (at the end with Backwards)
};
constexpr SearchOptions operator|(SearchOptions a, SearchOptions b)
{
    return static_cast<SearchOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasOption(SearchOptions set, SearchOptions o)
{
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(o)) != 0;
}

// UTF-16 range of the needle in s, or kNotFoundRange. An empty needle is never
// found, as on the phone; matches never start or end inside a character.
Range rangeOfString(std::string_view s, std::string_view needle, SearchOptions options = SearchOptions::None);
// Both false for an empty prefix or suffix, as on the phone.
bool hasPrefix(std::string_view s, std::string_view prefix) noexcept;
bool hasSuffix(std::string_view s, std::string_view suffix) noexcept;

// ASCII letters compare as lower case; other characters in UTF-16 unit order.
std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b) noexcept;
bool caseInsensitiveEquals(std::string_view a, std::string_view b) noexcept;

// ---- case mapping -------------------------------------------------------------

std::string asciiLowercase(std::string_view s);
std::string asciiUppercase(std::string_view s);
// Full Unicode mapping, independent of the user's locale ("ß" upper-cases to "SS").
std::string lowercase(std::string_view s);
std::string uppercase(std::string_view s);

// ---- trimming, splitting, replacing -------------------------------------------

enum class CharacterSet {
    Whitespace,             // space separators (Zs) and tab
    WhitespaceAndNewlines,  // the above, U+000A-U+000D, U+0085, U+2028, U+2029
};

std::string_view trim(std::string_view s, CharacterSet set) noexcept;
// Trims every character (code point) that occurs in `characters`.
std::string_view trimCharacters(std::string_view s, std::string_view characters) noexcept;

// The pieces between separators, as views into s: "a,,b" gives "a", "", "b";
// "" gives one empty piece; an empty separator gives s whole.
std::vector<std::string_view> split(std::string_view s, std::string_view separator);
// Every non-overlapping occurrence, left to right; an empty target changes nothing.
std::string replaceOccurrences(std::string_view s, std::string_view target, std::string_view replacement);

// The text safe as markup character data or a quoted attribute value: "&",
// "<", ">", "'" and '"' become entity references.
std::string escapeMarkup(std::string_view s);

// ---- percent escapes ----------------------------------------------------------

// A set of bytes that pass unescaped.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view bytes)
    {
        for (char c : bytes)
            add(static_cast<unsigned char>(c));
    }
    // ASCII letters and digits plus `extra`.
    static constexpr ByteSet alphanumericAnd(std::string_view extra)
    {
        ByteSet set(extra);
        for (unsigned char c = '0'; c <= '9'; ++c)
            set.add(c);
        for (unsigned char c = 'A'; c <= 'Z'; ++c) {
            set.add(c);
            set.add(static_cast<unsigned char>(c + 32));
        }
        return set;
    }
    constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

private:
    constexpr void add(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    std::uint64_t bits_[4] = {};
};

// A query parameter value: "&", "=", "+", "?" and "#" are escaped so that the
// value can never split or change a parameter.
inline constexpr ByteSet kUrlQueryValueAllowed = ByteSet::alphanumericAnd("-._~!$'()*,;:@/");
// A path: RFC 3986 path characters, "/" included.
inline constexpr ByteSet kUrlPathAllowed = ByteSet::alphanumericAnd("-._~!$&'()*+,;=:@/");
// A form field (application/x-www-form-urlencoded): everything but letters,
// digits, "-", "." and "_" is escaped.
inline constexpr ByteSet kUrlFormAllowed = ByteSet::alphanumericAnd("-._");

// Each byte outside `allowed` becomes "%" and two upper-case hex digits.
std::string percentEscape(std::string_view bytes, const ByteSet& allowed);
// A name inside a quoted header parameter (a form part's name or file name):
// '"', CR and LF, which would end it early, become %22, %0D and %0A.
std::string escapeQuotedParameterName(std::string_view name);
// nullopt when a "%" is not followed by two hex digits, or when the decoded
// bytes are not well-formed UTF-8. "+" stays "+".
std::optional<std::string> percentUnescape(std::string_view s);

// ---- characters ---------------------------------------------------------------

// The character starting at a byte offset and the bytes it takes: an
// ill-formed subsequence gives U+FFFD and its length; past the end, 0 and 0.
struct Character {
    char32_t codePoint = 0;
    std::size_t bytes = 0;
};
Character characterAt(std::string_view s, std::size_t byteOffset) noexcept;
// A letter, mark or number of any script (Unicode general categories L, M, N).
bool isAlphanumeric(char32_t c) noexcept;

// ---- validity -----------------------------------------------------------------

// The code points decomposed, without combining marks and case-folded: what
// a comparison that ignores case and diacritics compares.
std::u32string foldCaseAndDiacritics(std::string_view s);

bool isValidUtf8(std::string_view s) noexcept;
// Each maximal ill-formed subsequence becomes U+FFFD.
std::string repairUtf8(std::string_view s);

} // namespace tov::fd::text
