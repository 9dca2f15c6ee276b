// Query strings of the operation client: parameters flattened into key and
// value pairs (nested dictionaries as "a[b]", arrays as "c[]"), each written
// "key=value" with both sides percent-escaped in the request's encoding;
// brackets in keys stay literal.
#pragma once

#include "foundation/StringEncoding.h"
#include "foundation/Value.h"

#include <string>
#include <vector>

namespace tov {

class OpQueryStringComponent {
public:
    OpQueryStringComponent(std::string key, fd::Value value) : key_(std::move(key)), value_(std::move(value)) {}

    const std::string& key() const { return key_; }
    const fd::Value& value() const { return value_; }
    // "key=value", the value being the escaped description of the value.
    std::string URLEncodedStringValueWithEncoding(fd::StringEncoding encoding) const;

private:
    std::string key_;
    fd::Value value_;
};

// A dictionary's entries in its own order, arrays element by element.
std::vector<OpQueryStringComponent> OpQueryStringComponentsFromKeyAndValue(const std::string& key,
                                                                           const fd::Value& value);
// The components joined with "&".
std::string OpQueryStringFromParametersWithEncoding(const fd::Value& parameters, fd::StringEncoding encoding);
// What the query string sends of a value: its text for text, its description otherwise.
std::string OpQueryStringDescription(const fd::Value& value);

} // namespace tov
