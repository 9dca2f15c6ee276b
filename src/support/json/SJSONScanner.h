// Scans JSON values from UTF-8, UTF-16 or UTF-32 data (the encoding is told by
// the first four bytes) into Values.
//
// Lenient where peers rely on it: a comma may stand before a closing bracket
// or brace, raw control characters are kept in strings, and white space is
// the C library's (vertical tab and form feed too); what follows the value is
// left for the caller. Stricter only where leniency would give a wrong value
// or exhaust the reader: no lone surrogate escapes (UTF-8 cannot hold them),
// numbers by the JSON grammar (a loose run reads "010" as octal, "1-2" as 1),
// nesting up to kJXMaximumDepth. An unknown escape stands for its character unless
// strictEscapeCodes is set; a literal whose letters do not follow gives no
// value without moving; true and false are booleans and null is nullObject
// (which may be nil, leaving the entry out). Errors have domain
// "kJSONScannerErrorDomain", a negative code by construct and the location
// facts of userInfoForScanLocation().
#pragma once

#include "support/json/JSONDataScanner.h"

#include <cstdint>

namespace tov {

inline constexpr const char* kJSONScannerErrorDomain = "kJSONScannerErrorDomain";

// Encodings the scanner reads; None means no second try.
enum class SJSONStringEncoding : std::uint8_t {
    None,
    UTF8,
    UTF16BigEndian,
    UTF16LittleEndian,
    UTF32BigEndian,
    UTF32LittleEndian,
    ISOLatin1,
};

// Scanner options (a mask).
inline constexpr std::uint32_t kSJSONScannerOptionMutableContainers = 1;
// Text is immutable in this system; the bit is kept and has no effect.
inline constexpr std::uint32_t kSJSONScannerOptionMutableLeaves = 2;

class SJSONScanner : public JSONDataScanner {
public:
    SJSONScanner() = default;

    // Decodes the data by its detected encoding (then allowedEncoding) into
    // UTF-8 and scans that; -12 when neither works or for nil.
    fd::ErrorOr<void> setDataError(fd::Value data);
    // The same, dropping the error (the scanner is then empty).
    void setData(fd::Value data) override;

    bool strictEscapeCodes() const noexcept { return strictEscapeCodes_; }
    void setStrictEscapeCodes(bool strict) noexcept { strictEscapeCodes_ = strict; }
    const fd::Value& nullObject() const noexcept { return nullObject_; }
    void setNullObject(fd::Value nullObject) { nullObject_ = std::move(nullObject); }
    SJSONStringEncoding allowedEncoding() const noexcept { return allowedEncoding_; }
    void setAllowedEncoding(SJSONStringEncoding encoding) noexcept { allowedEncoding_ = encoding; }
    std::uint32_t options() const noexcept { return options_; }
    void setOptions(std::uint32_t options) noexcept { options_ = options; }

    // Each gives the value scanned (nil for a literal that is not there) or
    // the error of the construct that failed.
    fd::ErrorOr<fd::Value> scanJSONObject();
    fd::ErrorOr<fd::Value> scanJSONDictionary();
    fd::ErrorOr<fd::Value> scanJSONArray();
    fd::ErrorOr<fd::Value> scanJSONStringConstant();
    fd::ErrorOr<fd::Value> scanJSONNumberConstant();
    // The run of bytes before the next double quote, backslash or control character.
    bool scanNotQuoteCharactersIntoString(std::string* out);

    // A "kJSONScannerErrorDomain" error at the scan location.
    fd::Error error(long code, std::string_view description) const;

private:
    fd::ErrorOr<fd::Value> scanObjectAtDepth(int depth);
    fd::ErrorOr<fd::Value> scanDictionaryAtDepth(int depth);
    fd::ErrorOr<fd::Value> scanArrayAtDepth(int depth);
    fd::Error failAt(std::size_t location, long code, std::string_view description);

    bool strictEscapeCodes_ = false;
    fd::Value nullObject_ = fd::Value::null();
    SJSONStringEncoding allowedEncoding_ = SJSONStringEncoding::None;
    std::uint32_t options_ = 0;
};

} // namespace tov
