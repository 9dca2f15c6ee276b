// The JSON scanner: encoding detection, then recursive scanning with one error
// code per construct.
#include "support/json/SJSONScanner.h"

#include "support/json/JSONDecoder.h"
#include "support/json/JXArray.h"
#include "support/json/JXContainerSupport.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXUtf8.h"

#include <optional>
#include <utility>
#include <vector>

namespace tov {

namespace {

// Turns JSON bytes into Values in two stages. setDataError() finds the encoding, converts the data
// to UTF-8 and loads it; the scan methods then walk those bytes by recursive descent, with
// scanObjectAtDepth() choosing the construct by its first character and containers calling back
// into it one level deeper. The methods share the read position, and a construct that fails
// through failAt() moves it back to its own start, so data must be loaded first and a failed scan
// can be tried again from there.
constexpr const char* kDataNotEncoded = "Could not scan data. Data wasn't encoded properly?";
constexpr const char* kNotJsonCharacter = "Could not scan object. Character not a valid JSON character.";

// jxEncodeUtf8 fills buf while the arguments of append are evaluated, so the bytes are in place
// before append reads them; four is the longest form.
void appendUtf8(std::string& out, char32_t c)
{
    unsigned char buf[4];
    out.append(reinterpret_cast<const char*>(buf), jxEncodeUtf8(c, buf));
}

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// UTF-16 units of either order; pairs joined, a lone half is a failure.
std::optional<std::string> fromUtf16(std::span<const std::uint8_t> bytes, bool bigEndian)
{
    // An odd byte count cannot be whole 16-bit units; this check also lets unitAt read i + 1
    // without a test of its own.
    if (bytes.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto unitAt = [&](std::size_t i) -> char32_t {
        return bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = unitAt(i);
        // A low half met here has no high half before it, because a proper pair is consumed in one
        // turn below.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The low half takes bytes i + 2 and i + 3, so both must exist before unitAt reads
            // them.
            if (i + 3 >= bytes.size())
                return std::nullopt;
            char32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half; the loop's own step passes the high one.
            i += 2;
        }
        appendUtf8(out, unit);
    }
    return out;
}

std::optional<std::string> fromUtf32(std::span<const std::uint8_t> bytes, bool bigEndian)
{
    if (bytes.size() % 4)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // The top byte is widened to char32_t first, since a byte of 0x80 or more shifted by 24 as
        // an int would reach the sign bit.
        char32_t c = bigEndian ? (char32_t{bytes[i]} << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3])
                               : (char32_t{bytes[i + 3]} << 24 | bytes[i + 2] << 16 | bytes[i + 1] << 8 | bytes[i]);
        // Surrogates are only halves of UTF-16 pairs and have no UTF-8 form, so a UTF-32 unit
        // holding one fails the whole text.
        if (c > 0x10FFFF || isSurrogate(c))
            return std::nullopt;
        appendUtf8(out, c);
    }
    return out;
}

// The data as UTF-8 text, or nothing when it is not in that encoding.
std::optional<std::string> decodeAs(std::span<const std::uint8_t> bytes, SJSONStringEncoding encoding)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (encoding) {
    case SJSONStringEncoding::None: return std::nullopt;
    case SJSONStringEncoding::UTF8:
        if (!fd::text::isValidUtf8(text))
            return std::nullopt;
        return std::string(text);
    case SJSONStringEncoding::UTF16BigEndian: return fromUtf16(bytes, true);
    case SJSONStringEncoding::UTF16LittleEndian: return fromUtf16(bytes, false);
    case SJSONStringEncoding::UTF32BigEndian: return fromUtf32(bytes, true);
    case SJSONStringEncoding::UTF32LittleEndian: return fromUtf32(bytes, false);
    // This case cannot fail, as a Latin-1 byte is its own code point: E9 becomes C3 A9. As the
    // allowed encoding it therefore accepts data of whatever content.
    case SJSONStringEncoding::ISOLatin1: {
        std::string out;
        for (std::uint8_t b : bytes)
            appendUtf8(out, b);
        return out;
    }
    }
    return std::nullopt;
}

// The encoding the first four bytes show (JSON text starts with ASCII).
SJSONStringEncoding detectEncoding(std::span<const std::uint8_t> b)
{
    // Fewer than four bytes cannot fill the patterns below, so short input such as "{}" is taken
    // as UTF-8.
    if (b.size() < 4)
        return SJSONStringEncoding::UTF8;
    // The place of the zero bytes tells the encodings apart: for the text {" the first four bytes
    // are 00 00 00 7B in big-endian UTF-32 and 00 7B 00 22 in big-endian UTF-16. The four patterns
    // exclude one another, so their order does not matter.
    if (!b[0] && !b[1] && !b[2] && b[3])
        return SJSONStringEncoding::UTF32BigEndian;
    if (!b[0] && b[1] && !b[2] && b[3])
        return SJSONStringEncoding::UTF16BigEndian;
    if (b[0] && !b[1] && !b[2] && !b[3])
        return SJSONStringEncoding::UTF32LittleEndian;
    if (b[0] && !b[1] && b[2] && !b[3])
        return SJSONStringEncoding::UTF16LittleEndian;
    return SJSONStringEncoding::UTF8;
}


} // namespace

// Succeeds only for a Data value that decodes; a value of another kind leaves text unset and ends
// in the same -12 error as undecodable bytes.
fd::ErrorOr<void> SJSONScanner::setDataError(fd::Value data)
{
    std::optional<std::string> text;
    if (data.isData()) {
        auto bytes = data.bytes();
        text = decodeAs(bytes, detectEncoding(bytes));
        // The caller's encoding is a fallback only: it is tried when the detected one does not fit
        // and does not override one that does.
        if (!text && allowedEncoding_ != SJSONStringEncoding::None)
            text = decodeAs(bytes, allowedEncoding_);
    }
    if (!text) {
        // Earlier input is dropped, so that a scan after a failed load cannot read the previous
        // document.
        JSONDataScanner::setData(fd::Value());
        return error(-12, kDataNotEncoded);
    }
    // The scanner gets the converted text and not the original bytes, which is why the scan
    // methods need to handle only UTF-8.
    JSONDataScanner::setData(fd::Value::data(*text));
    return {};
}

// This form has no result to report through, so the error is dropped; undecodable data shows only
// as a scanner left with nil data.
void SJSONScanner::setData(fd::Value data)
{
    (void)setDataError(std::move(data));
}

// The location details are read at the moment of the call, so the position must already be where
// the error should point.
fd::Error SJSONScanner::error(long code, std::string_view description) const
{
    fd::DictionaryBuilder info(userInfoForScanLocation());
    info.set(fd::kLocalizedDescriptionKey, fd::Value(description));
    return fd::Error(kJSONScannerErrorDomain, code, info.build());
}

// Moving back comes before building the error, because error() records the current location. It
// also undoes what the failed construct had consumed.
fd::Error SJSONScanner::failAt(std::size_t location, long code, std::string_view description)
{
    setScanLocation(location);
    return error(code, description);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanJSONObject()
{
    return scanObjectAtDepth(0);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanJSONDictionary()
{
    return scanDictionaryAtDepth(0);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanJSONArray()
{
    return scanArrayAtDepth(0);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanObjectAtDepth(int depth)
{
    skipWhitespace();
    switch (currentCharacter()) {
    case '{': return scanDictionaryAtDepth(depth);
    case '[': return scanArrayAtDepth(depth);
    case '"':
    // A single quote is sent to the string scanner, which accepts only a double quote, so it fails
    // with -301 rather than -15.
    case '\'': return scanJSONStringConstant();
    // A literal whose letters do not follow gives no value and stays put.
    case 't': return scanString("true", nullptr) ? fd::Value(true) : fd::Value();
    case 'f': return scanString("false", nullptr) ? fd::Value(false) : fd::Value();
    // With a nil null object, null gives a nil Value that counts as success; dictionaries then
    // leave out the key and arrays the element.
    case 'n': return scanString("null", nullptr) ? nullObject_ : fd::Value();
    default: break;
    }
    unsigned char c = currentCharacter();
    if (c == '-' || (c >= '0' && c <= '9'))
        return scanJSONNumberConstant();
    return error(-15, kNotJsonCharacter);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanDictionaryAtDepth(int depth)
{
    skipWhitespace();
    // Taken after the whitespace, so errors of this dictionary point at its '{'. Errors from
    // inside are replaced by this level's own: [{"a" 1}] fails with -103 in the dictionary, but
    // the caller sees -202 at the '['.
    const std::size_t start = scanLocation();
    if (!scanCharacter('{'))
        return failAt(start, -101, "Could not scan dictionary. Dictionary that does not start with '{' character.");
    // Limits the recursion and so the stack used. The top level is depth 0, so exactly
    // kJXMaximumDepth nested containers are accepted.
    if (depth >= kJXMaximumDepth)
        return failAt(start, -15, kNotJsonCharacter);
    std::vector<fd::Value> pairs; // key, value, key, value ...
    for (;;) {
        skipWhitespace();
        // Peers may end the entries with a comma: "{"a":1,}" is read as "{"a":1}".
        if (currentCharacter() == '}')
            break;
        // Runs after a comma as well as after the '{', so {,} fails here with -102: a comma may
        // follow an entry but not stand in for one.
        auto key = scanJSONStringConstant();
        if (!key)
            return failAt(start, -102, "Could not scan dictionary. Failed to scan a key.");
        skipWhitespace();
        if (!scanCharacter(':'))
            return failAt(start, -103, "Could not scan dictionary. Key was not terminated with a ':' character.");
        auto value = scanObjectAtDepth(depth + 1);
        if (!value)
            return failAt(start, -104, "Could not scan dictionary. Failed to scan a value.");
        // A nil value leaves the key out.
        if (!value->isNil()) {
            pairs.push_back(std::move(*key));
            pairs.push_back(std::move(*value));
        }
        skipWhitespace();
        if (scanCharacter(','))
            continue;
        // A '}' is left unread here; the check at the top of the loop ends it, and the close is
        // consumed once below. Something else, as in {"a":1 "b":2}, is an error.
        if (currentCharacter() != '}')
            return failAt(start, -105, "Could not scan dictionary close delimiter.");
    }
    if (!scanCharacter('}'))
        return failAt(start, -106, "Could not scan dictionary. Dictionary not terminated by a '}' character.");
    // Only stored pairs count, so keys left out for a nil value are not included.
    std::size_t count = pairs.size() / 2;
    if (options_ & kSJSONScannerOptionMutableContainers) {
        std::vector<std::uint32_t> hashes;
        hashes.reserve(count);
        // hashes[i] must belong to the key at pairs[2 * i], with its value at 2 * i + 1. Calling
        // text() is sound because keys come from the string scanner.
        for (std::size_t i = 0; i < count; ++i)
            hashes.push_back(jxKeyHash(pairs[2 * i].text()));
        return JXDictionary::adopt(pairs.data(), hashes.data(), count, JXMutability::Mutable);
    }
    std::vector<std::pair<fd::Value, fd::Value>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.emplace_back(std::move(pairs[2 * i]), std::move(pairs[2 * i + 1]));
    // Repeated keys are not filtered in this method: {"a":1,"a":2} passes both pairs on, in input
    // order.
    return fd::Value::dictionary(std::move(entries));
}

fd::ErrorOr<fd::Value> SJSONScanner::scanArrayAtDepth(int depth)
{
    skipWhitespace();
    const std::size_t start = scanLocation();
    if (!scanCharacter('['))
        return failAt(start, -201, "Could not scan array. Array not started by a '[' character.");
    // The depth is shared with dictionaries, so mixed nesting such as [{"a":[1]}] counts 0, 1, 2
    // towards the one limit.
    if (depth >= kJXMaximumDepth)
        return failAt(start, -15, kNotJsonCharacter);
    std::vector<fd::Value> items;
    for (;;) {
        skipWhitespace();
        // As with dictionaries, a comma before the close is allowed.
        if (currentCharacter() == ']')
            break;
        auto value = scanObjectAtDepth(depth + 1);
        if (!value)
            return failAt(start, -202, "Could not scan array. Could not scan a value.");
        // With a null object set, null gives that object, so nil here means a literal that did not
        // match, and the array fails. Without one, null is dropped: [1,null,2] gives two items. A
        // broken literal such as [tru] then fails below with -204, as its letters were not
        // consumed.
        if (value->isNil()) {
            if (!nullObject_.isNil())
                return failAt(start, -203, "Could not scan array. Value is NULL.");
        } else {
            items.push_back(std::move(*value));
        }
        skipWhitespace();
        if (scanCharacter(','))
            continue;
        if (currentCharacter() != ']')
            return failAt(start, -204, "Could not scan array. Array not terminated by a ']' character.");
    }
    if (!scanCharacter(']'))
        return failAt(start, -204, "Could not scan array. Array not terminated by a ']' character.");
    if (options_ & kSJSONScannerOptionMutableContainers)
        return JXArray::make(items, JXMutability::Mutable);
    return fd::Value::array(std::move(items));
}

bool SJSONScanner::scanNotQuoteCharactersIntoString(std::string* out)
{
    const std::uint8_t* p = current_;
    // Comparing single bytes is enough, since the bytes of a multi-byte UTF-8 character are 0x80
    // or above and cannot equal a quote or backslash.
    while (p < end_ && *p != '"' && *p != '\\')
        ++p;
    // Nothing to take, as in an empty string or between two escapes, gives false and leaves out
    // and the position alone.
    if (p == current_)
        return false;
    if (out)
        out->assign(reinterpret_cast<const char*>(current_), static_cast<std::size_t>(p - current_));
    current_ = p;
    return true;
}

fd::ErrorOr<fd::Value> SJSONScanner::scanJSONStringConstant()
{
    constexpr const char* kUndecodable = "Could not scan string constant. Unicode character could not be decoded.";
    constexpr const char* kUnterminated = "Could not scan string constant. No terminating double quote character.";
    skipWhitespace();
    const std::size_t start = scanLocation();
    if (!scanCharacter('"'))
        return failAt(start, -301, "Could not scan string constant. String not started by a '\"' character.");
    std::string text;
    // Reads four hex digits of either case, high digit first: 00e9 gives 0xE9. A bad digit leaves
    // the position partway, which the callers mend through failAt().
    auto readUnit = [&]() -> std::optional<char32_t> {
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            int d = jxHexDigit(currentCharacter());
            if (d < 0)
                return std::nullopt;
            ++current_;
            unit = unit << 4 | static_cast<char32_t>(d);
        }
        return unit;
    };
    for (;;) {
        std::string run;
        if (scanNotQuoteCharactersIntoString(&run))
            text += run;
        if (scanCharacter('"'))
            break;
        // A run stops only at a quote, a backslash or the end, so with neither of the first two
        // here the input has ended inside the string.
        if (!scanCharacter('\\'))
            return failAt(start, -304, kUnterminated);
        if (isAtEnd())
            return failAt(start, -304, kUnterminated);
        unsigned char escape = scanCharacter();
        // Inside this switch, continue goes on with the string's loop, while the break of 'u'
        // alone leads to the code that reads a unit.
        switch (escape) {
        case '"':
        case '/':
        case '\\': text += static_cast<char>(escape); continue;
        case 'b': text += '\b'; continue;
        case 'f': text += '\f'; continue;
        case 'n': text += '\n'; continue;
        case 'r': text += '\r'; continue;
        case 't': text += '\t'; continue;
        case 'u': break;
        default:
            if (strictEscapeCodes_)
                return failAt(start, -303, "Could not scan string constant. Unknown escape code.");
            // In lenient mode the backslash is dropped and the byte kept: \q gives q. If the byte
            // leads a multi-byte character, its other bytes follow with the next run.
            text += static_cast<char>(escape);
            continue;
        }
        std::optional<char32_t> unit = readUnit();
        // A low half may only follow a high one, so one in first place is refused, like a unit
        // with a bad digit.
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return failAt(start, -302, kUndecodable);
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            // Text is UTF-8 here: a surrogate half must come with its other half.
            if (!scanString("\\u", nullptr))
                return failAt(start, -302, kUndecodable);
            std::optional<char32_t> low = readUnit();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return failAt(start, -302, kUndecodable);
            unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(text, *unit);
    }
    return fd::Value(text);
}

fd::ErrorOr<fd::Value> SJSONScanner::scanJSONNumberConstant()
{
    skipWhitespace();
    const std::size_t start = scanLocation();
    fd::Value number;
    // The number's form is left to scanNumber(); a lone '-' can get this far, since
    // scanObjectAtDepth() looks only at the first character.
    if (!scanNumber(&number))
        return failAt(start, -401, "Could not scan number constant.");
    return number;
}

} // namespace tov
