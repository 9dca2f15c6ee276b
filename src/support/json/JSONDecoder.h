// Decodes JSON text (UTF-8 bytes) into Values whose arrays and dictionaries
// are the decoder's own classes (JXArray, JXDictionary).
//
// The top level must be an array or an object. Results are immutable unless a
// mutable* method is used (then every container is mutable; text and numbers
// never are). Non-negative integers up to 2^63-1 and all negative integers
// are Int, larger ones UInt; numbers with a fraction or exponent, and "-0",
// are Double. A decoder keeps a cache of recently decoded strings between
// parses; it serves one thread at a time.
//
// Bad input gives a "JXErrorDomain" error (code -1) whose user info holds the
// message, "JXAtIndexKey" (byte offset) and "JXLineNumberKey". U+0000 (as
// an escape) and noncharacters (U+FFFE, U+FDD0 ...) are refused like
// ill-formed text (U+FFFD in loose mode). Beyond the classic behaviour:
// nesting deeper than kJXMaximumDepth is an error.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "support/json/JXContainerSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tov {

class JXTokenCache;

// Parse options (a mask; 0 is strict).
using JXParseOptionFlags = unsigned;
inline constexpr JXParseOptionFlags kJXParseOptionStrict = 0;
// "//" line comments and "/* */" block comments wherever white space may stand.
inline constexpr JXParseOptionFlags kJXParseOptionComments = 1;
// U+2028, U+2029 and U+0085 are white space and line ends.
inline constexpr JXParseOptionFlags kJXParseOptionUnicodeNewlines = 2;
// Ill-formed UTF-8 and ill-formed \u escapes become U+FFFD instead of errors.
inline constexpr JXParseOptionFlags kJXParseOptionLooseUnicode = 4;
// Text after the top-level value is ignored instead of being an error.
inline constexpr JXParseOptionFlags kJXParseOptionPermitTextAfterValidJSON = 8;
inline constexpr JXParseOptionFlags kJXParseOptionValidFlags = 15;

// Arrays and objects nested deeper than this fail instead of exhausting the stack.
inline constexpr int kJXMaximumDepth = 1024;

class JSONDecoder : public fd::Object {
    struct Private {};

public:
    JSONDecoder(); // strict parsing
    JSONDecoder(Private, JXParseOptionFlags options);
    ~JSONDecoder() override;

    static fd::Ref<JSONDecoder> decoder();
    // Options above 15 are refused ("Invalid parse options.", NSInvalidArgumentException).
    static fd::ErrorOr<fd::Ref<JSONDecoder>> decoderWithParseOptions(JXParseOptionFlags options);

    JXParseOptionFlags parseOptions() const noexcept { return options_; }

    // A null pointer is refused ("The string argument is NULL.", NSInvalidArgumentException).
    fd::ErrorOr<fd::Value> objectWithUTF8String(const char* string, std::size_t length);
    fd::ErrorOr<fd::Value> mutableObjectWithUTF8String(const char* string, std::size_t length);
    fd::ErrorOr<fd::Value> objectWithData(std::span<const std::uint8_t> data);
    fd::ErrorOr<fd::Value> mutableObjectWithData(std::span<const std::uint8_t> data);
    // The older names of objectWithUTF8String / objectWithData.
    fd::ErrorOr<fd::Value> parseUTF8String(const char* string, std::size_t length);
    fd::ErrorOr<fd::Value> parseJSONData(std::span<const std::uint8_t> data);

    // Forgets every cached string.
    void clearCache();

private:
    fd::ErrorOr<fd::Value> parse(const char* string, std::size_t length, JXMutability mutability);

    JXParseOptionFlags options_ = 0;
    std::unique_ptr<JXTokenCache> cache_;
};

} // namespace tov
