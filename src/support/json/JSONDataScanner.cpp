// The byte scanner under the JSON scanner.
#include "support/json/JSONDataScanner.h"

#include "support/json/JXNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tov {

namespace {

// Used only to gather a run; the order of the characters is judged afterwards in scanNumber.
constexpr fd::text::ByteSet kNumberCharacters("0123456789eE-+.");

std::string_view view(const std::uint8_t* from, const std::uint8_t* to)
{
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
}

} // namespace

JSONDataScanner::JSONDataScanner(fd::Value data)
{
    JSONDataScanner::setData(std::move(data));
}

// Restarts the scan at the first byte of the new data. The three pointers point into the bytes of
// data_, so data_ must be replaced before they are taken and must not change without them.
void JSONDataScanner::setData(fd::Value data)
{
    data_ = data.isData() ? std::move(data) : fd::Value();
    auto bytes = data_.bytes();
    start_ = bytes.data();
    current_ = start_;
    end_ = start_ + bytes.size();
}

// A location past the end is cut to the end: 50 in a text of 10 bytes gives 10.
void JSONDataScanner::setScanLocation(std::size_t location) noexcept
{
    current_ = start_ + std::min(location, static_cast<std::size_t>(end_ - start_));
}

// The 0 given at the end looks the same as a zero byte in the data; only the latter moves the
// position.
unsigned char JSONDataScanner::scanCharacter() noexcept
{
    if (current_ >= end_)
        return 0;
    return *current_++;
}

// A mismatch, like the end of the data, leaves the position where it was, so callers can try one
// character after another.
bool JSONDataScanner::scanCharacter(unsigned char c) noexcept
{
    if (current_ >= end_ || *current_ != c)
        return false;
    ++current_;
    return true;
}

bool JSONDataScanner::scanUTF8String(const char* bytes, std::string* out)
{
    return scanString(bytes, out);
}

// The length is compared first, so that memcmp never reads past the end. On a mismatch neither the
// position nor the output changes.
bool JSONDataScanner::scanString(std::string_view bytes, std::string* out)
{
    if (bytesRemaining() < bytes.size() || std::memcmp(current_, bytes.data(), bytes.size()) != 0)
        return false;
    if (out)
        *out = bytes;
    current_ += bytes.size();
    return true;
}

// Takes the longest run of passing bytes, which the end of the data may close. An empty run is a
// failure and leaves the output alone, so a loop over successful calls always moves forward.
template <class Predicate> bool JSONDataScanner::scanRun(std::string* out, Predicate passes)
{
    const std::uint8_t* p = current_;
    while (p < end_ && passes(*p))
        ++p;
    if (p == current_)
        return false;
    if (out)
        *out = view(current_, p);
    current_ = p;
    return true;
}

bool JSONDataScanner::scanCharactersFromSet(const fd::text::ByteSet& set, std::string* out)
{
    return scanRun(out, [&](std::uint8_t c) { return set.contains(c); });
}

bool JSONDataScanner::scanUpToCharactersFromSet(const fd::text::ByteSet& set, std::string* out)
{
    return scanRun(out, [&](std::uint8_t c) { return !set.contains(c); });
}

// Stops in front of the bytes sought, without taking them. Unlike the set scans it succeeds with
// an empty text when they stand right at the position; when they are nowhere ahead, nothing moves.
bool JSONDataScanner::scanUpToString(std::string_view bytes, std::string* out)
{
    std::string_view rest = view(current_, end_);
    std::size_t at = rest.find(bytes);
    if (at == std::string_view::npos)
        return false;
    if (out)
        *out = rest.substr(0, at);
    current_ += at;
    return true;
}

// Gathers a run of number characters, has jxScanNumber read it, then picks the type that holds the
// value: signed or unsigned 64 bits, else double. The output and position change only on success.
bool JSONDataScanner::scanNumber(fd::Value* out)
{
    const std::uint8_t* p = current_;
    while (p < end_ && kNumberCharacters.contains(*p))
        ++p;
    if (p == current_)
        return false;
    const char* first = reinterpret_cast<const char*>(current_);
    const char* last = reinterpret_cast<const char*>(p);
    JXNumber n = jxScanNumber(first, last);
    // The whole run must be one number: "010", "1.2.3" and "1-2" are not.
    if (n.kind == JXNumber::Kind::Invalid || n.end != last)
        return false;
    fd::Value value;
    if (n.kind == JXNumber::Kind::Double) {
        if (n.range == JXNumber::Range::Overflow)
            return false;
        // A number too small for a double becomes zero with its sign kept.
        value = fd::Value(n.range == JXNumber::Range::Underflow ? (n.negative ? -0.0 : 0.0) : n.value);
    } else if (n.range == JXNumber::Range::Overflow || (n.negative && n.magnitude > (std::uint64_t{1} << 63))) {
        // Beyond 64 bits: the nearest double, as a decimal reading gives; too large for that fails.
        double d = std::strtod(std::string(first, last).c_str(), nullptr);
        // strtod answers infinity for a number too large for a double.
        if (std::isinf(d))
            return false;
        value = fd::Value(d);
    } else if (n.negative) {
        // The subtraction is done unsigned, where wrapping is defined, so the lowest value works
        // too: a magnitude of 2^63 stays 2^63 and converts to -2^63.
        value = fd::Value(static_cast<std::int64_t>(0 - n.magnitude));
    } else {
        value = fd::Value(n.magnitude);
    }
    if (out)
        *out = std::move(value);
    current_ = p;
    return true;
}

// Accepts what scanNumber accepts but always answers a double, so large integers may be rounded.
bool JSONDataScanner::scanDecimalNumber(fd::Value* out)
{
    fd::Value number;
    if (!scanNumber(&number))
        return false;
    if (out)
        *out = fd::Value(number.doubleValue());
    return true;
}

// Hands out a pointer into the scanner's own bytes, not a copy; it must not be used after setData
// replaces them.
bool JSONDataScanner::scanDataOfLength(std::size_t length, const std::uint8_t** out)
{
    if (bytesRemaining() < length)
        return false;
    if (out)
        *out = current_;
    current_ += length;
    return true;
}

bool JSONDataScanner::scanDataOfLength(std::size_t length, fd::Value* out)
{
    const std::uint8_t* bytes = nullptr;
    if (!scanDataOfLength(length, &bytes))
        return false;
    if (out)
        *out = fd::Value::data(std::span<const std::uint8_t>(bytes, length));
    return true;
}

void JSONDataScanner::skipWhitespace() noexcept
{
    // The C library's white space: vertical tab and form feed too.
    while (current_ < end_ && (*current_ == ' ' || (*current_ >= '\t' && *current_ <= '\r')))
        ++current_;
}

// Leaves the position alone. Repair is needed because the position may stand inside a multibyte
// character.
std::string JSONDataScanner::remainingString() const
{
    return fd::text::repairUtf8(view(current_, end_));
}

fd::Value JSONDataScanner::remainingData() const
{
    return fd::Value::data(std::span<const std::uint8_t>(current_, bytesRemaining()));
}

// Has three answers: false when no comment starts here, an error when one starts but is malformed,
// true with the text between the marks.
fd::ErrorOr<bool> JSONDataScanner::scanCStyleComment(std::string* out)
{
    if (!scanString("/*", nullptr))
        return false;
    std::string text;
    if (!scanUpToString("*/", &text))
        return fd::Error::withDescription(kJSONScannerCommentException, 0,
                                          "Started to scan a C style comment but it wasn't terminated.");
    if (text.find("/*") != std::string::npos)
        return fd::Error::withDescription(kJSONScannerCommentException, 0, "C style comments should not be nested.");
    if (!scanString("*/", nullptr))
        return fd::Error::withDescription(kJSONScannerCommentException, 0, "C style comment did not end correctly.");
    if (out)
        *out = std::move(text);
    return true;
}

// The end of the data closes the comment as well as a line end does, so there is no unterminated
// case. The text given out excludes the line end.
bool JSONDataScanner::scanCPlusPlusStyleComment(std::string* out)
{
    if (!scanString("//", nullptr))
        return false;
    // Line ends: LF, FF, CR, and U+0085, U+2028, U+2029 in UTF-8.
    auto lineEndAt = [&](const std::uint8_t* p) -> std::size_t {
        if (*p == '\n' || *p == '\f' || *p == '\r')
            return 1;
        // Answers the byte length of the line end at p, 0 for none; the remaining length is tested
        // before the later bytes are read.
        if (end_ - p >= 2 && p[0] == 0xC2 && p[1] == 0x85)
            return 2;
        if (end_ - p >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))
            return 3;
        return 0;
    };
    const std::uint8_t* p = current_;
    while (p < end_ && !lineEndAt(p))
        ++p;
    if (out)
        *out = view(current_, p);
    // Takes all the line ends that follow, blank lines included: after "//a\r\n\r\nb" the position
    // is at "b".
    while (p < end_) {
        std::size_t n = lineEndAt(p);
        if (!n)
            break;
        p += n;
    }
    current_ = p;
    return true;
}

// Counts the line-end bytes before the position, so the first line is 0.
std::size_t JSONDataScanner::lineOfScanLocation() const noexcept
{
    return static_cast<std::size_t>(
        std::count_if(start_, current_, [](std::uint8_t c) { return c == '\n' || c == '\r'; }));
}

// Describes the position for error reports, counting in bytes from 0. In "ab\ncd" at location 4,
// line is 1, character is 1 and the snippet is "ab\nc!HERE>!d".
fd::Value JSONDataScanner::userInfoForScanLocation() const
{
    const std::uint8_t* lineStart = start_;
    for (const std::uint8_t* p = start_; p < current_; ++p)
        if (*p == '\n' || *p == '\r')
            lineStart = p + 1;
    // Both cuts are limited to the bytes that exist, so the pieces stay inside the data near its
    // start and end.
    const std::uint8_t* before = current_ - std::min<std::size_t>(20, scanLocation());
    const std::uint8_t* after = current_ + std::min<std::size_t>(20, bytesRemaining());
    // The 20-byte cuts may split a character; the pieces are shown repaired.
    std::string snippet = fd::text::repairUtf8(view(before, current_)) + "!HERE>!" +
                          fd::text::repairUtf8(view(current_, after));
    return fd::Value::dictionary({
        {"line", fd::Value(static_cast<std::uint64_t>(lineOfScanLocation()))},
        {"character", fd::Value(static_cast<std::uint64_t>(current_ - lineStart))},
        {"location", fd::Value(static_cast<std::uint64_t>(scanLocation()))},
        {"snippet", fd::Value(snippet)},
    });
}

} // namespace tov
