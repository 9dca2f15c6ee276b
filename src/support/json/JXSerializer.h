// Writes Values (dictionaries, arrays, text, numbers, booleans, null) as
// UTF-8 JSON text.
//
// Compact by default. Text is escaped as JSON requires (control characters
// always), doubles are written with 17 significant digits ("%.17g"), and a
// dictionary keeps its own order unless pretty printing sorts its keys.
// Values JSON cannot hold (data, dates, objects, nil) go to the caller's
// formatter, whose result is written in their place. Failures are
// "JXErrorDomain" errors (code -1): text that is not well-formed UTF-8, NaN
// and infinities, unsupported values, and nesting deeper than
// kJXMaximumDepth (which also stops a mutable container that holds itself).
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tov {

// How the caller wants the text written (a mask).
using JXSerializeOptionFlags = unsigned;
inline constexpr JXSerializeOptionFlags kJXSerializeOptionNone = 0;
// Indentation by two blanks, ": " between key and value, keys sorted.
inline constexpr JXSerializeOptionFlags kJXSerializeOptionPretty = 1;
// Non-ASCII characters as \u escapes (surrogate pairs beyond the BMP).
inline constexpr JXSerializeOptionFlags kJXSerializeOptionEscapeUnicode = 2;
// "/" as "\/".
inline constexpr JXSerializeOptionFlags kJXSerializeOptionEscapeForwardSlashes = 16;

// How the result is delivered and what the top level must be (a mask).
using JXEncodeOptionFlags = unsigned;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionAsData = 1;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionAsString = 2;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionAsTypeMask = 7;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionCollectionObj = 8;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionStringObj = 16;
inline constexpr JXEncodeOptionFlags kJXEncodeOptionStringObjTrimQuotes = 32;

// Gives a replacement for a value the encoder cannot write, or nil for none.
// Serves both the block and the delegate form of the phone's interface (bind
// a delegate weakly into the callable).
using JXUnsupportedFormatter = std::function<fd::Value(const fd::Value&)>;

class JXSerializer {
public:
    // The text as a Text value (encode option 2) or a Data value (1); any
    // other delivery bits give "Unknown encode as type.".
    static fd::ErrorOr<fd::Value> serializeObject(const fd::Value& object, JXSerializeOptionFlags options,
                                                  JXEncodeOptionFlags encodeOption,
                                                  const JXUnsupportedFormatter& formatter = {});
    // The same text delivered straight into a string or bytes (the delivery
    // bits of the encode option are not looked at).
    static fd::ErrorOr<std::string> serializeToString(const fd::Value& object, JXSerializeOptionFlags options,
                                                      JXEncodeOptionFlags encodeOption,
                                                      const JXUnsupportedFormatter& formatter = {});
    static fd::ErrorOr<std::vector<std::uint8_t>> serializeToData(const fd::Value& object,
                                                                  JXSerializeOptionFlags options,
                                                                  JXEncodeOptionFlags encodeOption,
                                                                  const JXUnsupportedFormatter& formatter = {});
};

} // namespace tov
