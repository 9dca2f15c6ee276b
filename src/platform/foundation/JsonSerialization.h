// The platform's built-in JSON: bytes to Value and Value to JSON text.
//
// Reading is strict RFC 8259 over UTF-8 (a leading UTF-8 byte-order mark is
// skipped). It does not read UTF-16 or UTF-32 input, and rejects unpaired
// surrogate escapes. Integers stay Int (UInt above the int64 range); integers
// beyond the uint64 range become the nearest Double, as the phone turned them
// into approximate decimal numbers. Duplicate keys: the last one wins.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <string>
#include <string_view>

namespace tov::fd {

// Domain and code the phone used for every JSON failure; callers may check them.
inline constexpr const char* kJsonErrorDomain = "NSCocoaErrorDomain";
inline constexpr long kJsonErrorCode = 3840;
// User-info key of the detailed reason (the localized description stays generic).
inline constexpr const char* kDebugDescriptionKey = "NSDebugDescription";

// Whether a scalar may stand alone at the top level (the default wants an array or object).
enum class JsonFragments { Rejected, Allowed };
enum class JsonLayout { Compact, Pretty };
// The phone always wrote "/" as "\/"; Plain writes it bare.
enum class JsonSlashes { Escaped, Plain };

struct JsonReadOptions {
    JsonFragments fragments = JsonFragments::Rejected;
};

struct JsonWriteOptions {
    JsonLayout layout = JsonLayout::Compact;
    JsonSlashes slashes = JsonSlashes::Escaped;
    JsonFragments fragments = JsonFragments::Rejected;
};

class JsonSerialization {
public:
    // JSON null becomes Value::null(); never returns nil on success.
    static ErrorOr<Value> parse(std::string_view bytes, JsonReadOptions options = {});

    // UTF-8 JSON text. Pretty layout indents by two blanks and separates keys
    // with " : ". Fails for nil, dates, data, objects, non-finite doubles and
    // text that is not valid UTF-8.
    static ErrorOr<std::string> write(const Value& value, JsonWriteOptions options = {});
};

} // namespace tov::fd
