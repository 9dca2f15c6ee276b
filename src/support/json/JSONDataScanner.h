// A scanner over bytes: the position, byte and run matching, numbers,
// comments, and the location facts that errors carry. It never reads past the
// end: there the current byte is 0 and matches nothing.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Text.h"
#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

inline constexpr const char* kJSONScannerCommentException = "NSGenericException";

class JSONDataScanner : public fd::Object {
public:
    JSONDataScanner() = default;
    explicit JSONDataScanner(fd::Value data);

    const fd::Value& data() const noexcept { return data_; }
    // Points the scanner at the bytes of a Data value (nil empties it).
    virtual void setData(fd::Value data);
    std::size_t scanLocation() const noexcept { return static_cast<std::size_t>(current_ - start_); }
    // Clamped to the data.
    void setScanLocation(std::size_t location) noexcept;
    std::size_t bytesRemaining() const noexcept { return static_cast<std::size_t>(end_ - current_); }
    bool isAtEnd() const noexcept { return current_ >= end_; }

    // The byte at the scan location, 0 at the end.
    unsigned char currentCharacter() const noexcept { return current_ < end_ ? *current_ : 0; }
    // That byte, then one on.
    unsigned char scanCharacter() noexcept;
    // Moves on only over exactly this byte.
    bool scanCharacter(unsigned char c) noexcept;
    // Moves over exactly these bytes; `out` (may be null) gets them.
    bool scanUTF8String(const char* bytes, std::string* out);
    bool scanString(std::string_view bytes, std::string* out);
    // Moves over the bytes in (not in) the set; false when none passed.
    bool scanCharactersFromSet(const fd::text::ByteSet& set, std::string* out);
    bool scanUpToCharactersFromSet(const fd::text::ByteSet& set, std::string* out);
    // Moves up to the next occurrence of `bytes`; false when there is none.
    bool scanUpToString(std::string_view bytes, std::string* out);
    // A JSON number (the run of "0123456789eE-+." must be one): with a
    // fraction or exponent a Double, else Int when negative and UInt when not
    // (integers beyond 64 bits become the nearest Double, doubles too small
    // to hold become zero). False, without moving, when the run is no JSON
    // number or too large a double.
    bool scanNumber(fd::Value* out);
    // The same number, always as a Double.
    bool scanDecimalNumber(fd::Value* out);
    // The next `length` bytes, in place or as a Data value copy.
    bool scanDataOfLength(std::size_t length, const std::uint8_t** out);
    bool scanDataOfLength(std::size_t length, fd::Value* out);
    // Blank, tab, line feed, vertical tab, form feed, carriage return.
    void skipWhitespace() noexcept;
    // The rest as UTF-8 text (ill-formed pieces become U+FFFD), or as data.
    std::string remainingString() const;
    fd::Value remainingData() const;

    // "/*" ... "*/": false when no comment starts here; an unterminated or
    // nested comment is an error (domain NSGenericException).
    fd::ErrorOr<bool> scanCStyleComment(std::string* out);
    // "//" to the line end (LF, FF, CR, U+0085, U+2028, U+2029), which is passed.
    bool scanCPlusPlusStyleComment(std::string* out);

    // Line-feed and carriage-return bytes before the scan location.
    std::size_t lineOfScanLocation() const noexcept;
    // "line", "character", "location" and "snippet" (20 bytes on each side
    // of "!HERE>!") of the scan location.
    fd::Value userInfoForScanLocation() const;

protected:
    const std::uint8_t* start_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* current_ = nullptr;

private:
    // Moves over the bytes that pass; false when none does.
    template <class Predicate> bool scanRun(std::string* out, Predicate passes);

    fd::Value data_;
};

} // namespace tov
