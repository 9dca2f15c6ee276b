// One-call JSON writing of text, arrays and dictionaries.
//
// The receiver's kind picks the rules: Text is written as a JSON string (and
// may leave out its quotes); arrays and dictionaries as JSON text; any other
// value fails ("expected a NSArray or NSDictionary"). Results and errors are
// those of JXSerializer.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "support/json/JXSerializer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tov {

enum class JXQuotes : std::uint8_t { Included, Omitted };

fd::ErrorOr<std::vector<std::uint8_t>> JSONData(const fd::Value& object);
fd::ErrorOr<std::string> JSONString(const fd::Value& object);

// `formatter` replaces values JSON cannot hold (arrays and dictionaries only).
fd::ErrorOr<std::vector<std::uint8_t>> JSONDataWithOptions(const fd::Value& object, JXSerializeOptionFlags options,
                                                           const JXUnsupportedFormatter& formatter = {});
fd::ErrorOr<std::string> JSONStringWithOptions(const fd::Value& object, JXSerializeOptionFlags options,
                                               const JXUnsupportedFormatter& formatter = {});

// Text only: with or without the surrounding double quotes.
fd::ErrorOr<std::vector<std::uint8_t>> JSONDataWithOptions(const fd::Value& text, JXSerializeOptionFlags options,
                                                           JXQuotes quotes);
fd::ErrorOr<std::string> JSONStringWithOptions(const fd::Value& text, JXSerializeOptionFlags options, JXQuotes quotes);

} // namespace tov
