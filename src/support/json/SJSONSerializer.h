// A small JSON writer, one byte buffer per value: dictionaries, arrays, text,
// numbers, null, data holding UTF-8 text, and objects that give their own
// JSON. No white space is ever written.
//
// Text is written with its bytes as they are, escaping the double quote, the
// backslash and every control character (the common ones as \b \t \n \f \r,
// the rest as \u00XX), "/" only with kSJSONSerializerOptionEscapeSlash. Text
// that is not well-formed UTF-8 is written as "". Numbers use their printed
// form; booleans are true and false; NaN and infinities fail, and so do
// collections nested deeper than kJXMaximumDepth. Failures carry domain
// "TODO_DOMAIN", code -1; the outermost value that failed is named.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <vector>

namespace tov {

using SJSONData = std::vector<std::uint8_t>;

inline constexpr const char* kSJSONSerializerErrorDomain = "TODO_DOMAIN";
inline constexpr std::uint32_t kSJSONSerializerOptionEscapeSlash = 1;

// An object that writes itself as finished JSON.
class SJSONDataRepresenting {
public:
    virtual ~SJSONDataRepresenting() = default;
    virtual SJSONData JSONDataRepresentation() const = 0;
};

class SJSONSerializer : public fd::Object {
public:
    static fd::Ref<SJSONSerializer> serializer();

    std::uint32_t options() const noexcept { return options_; }
    void setOptions(std::uint32_t options) noexcept { options_ = options; }

    // Null, numbers, text, arrays, dictionaries, data, and objects that give
    // their own JSON; collections are not looked into.
    bool isValidJSONObject(const fd::Value& object) const;

    // Any supported value; subclasses may convert values first (members of
    // collections come through here too).
    virtual fd::ErrorOr<SJSONData> serializeObject(const fd::Value& object);
    fd::ErrorOr<SJSONData> serializeNull(const fd::Value& null);
    fd::ErrorOr<SJSONData> serializeNumber(const fd::Value& number);
    fd::ErrorOr<SJSONData> serializeString(const fd::Value& string);
    fd::ErrorOr<SJSONData> serializeArray(const fd::Value& array);
    fd::ErrorOr<SJSONData> serializeDictionary(const fd::Value& dictionary);

private:
    class Nesting;
    std::uint32_t options_ = 0;
    int depth_ = 0; // of the collections being written
    int objectCalls_ = 0; // serializeObject frames on the stack
};

} // namespace tov
