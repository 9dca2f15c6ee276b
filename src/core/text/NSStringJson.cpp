// A small compact JSON writer over Value.
#include "core/text/NSStringJson.h"

#include <cmath>

namespace tov {

namespace {

// Writes the quotes as well as the escaped text; both string values and dictionary keys go through
// it.
void appendQuoted(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Where char is signed, the bytes of a multi-byte UTF-8 character are negative.
            // Without the cast they would pass for control characters instead of being copied
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0x0F];
                out += kHex[c & 0x0F];
            } else {
                out += c;
            }
            break;
        }
    }
    out += '"';
}

} // namespace

std::string NSStringJson::jsonStringWithString(std::string_view text)
{
    std::string out;
    // Room for the two quotes; escapes may still make the string grow.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

std::string NSStringJson::jsonStringWithArray(const fd::Value& array)
{
    std::string out = "[";
    bool first = true;
    // A value that is not an array is walked as an empty span, which leaves "[]".
    for (const fd::Value& item : array.isArray() ? array.items() : std::span<const fd::Value>()) {
        auto written = jsonStringWithObject(item);
        // The skip comes before the comma, and first changes only after something is written. So
        // nil followed by 1 gives "[1]" with no stray comma, and later items move up a place.
        if (!written)
            continue;
        if (!first)
            out += ',';
        out += *written;
        first = false;
    }
    return out + "]";
}

std::string NSStringJson::jsonStringWithDictionary(const fd::Value& dictionary)
{
    std::string out = "{";
    bool first = true;
    // Zero for other kinds, so entryAt() is called only on a dictionary.
    const std::size_t count = dictionary.isDictionary() ? dictionary.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const fd::DictEntry& entry = dictionary.entryAt(i);
        // The value is written before its key, so that an entry without a JSON value drops out
        // whole and leaves no key behind.
        auto written = jsonStringWithObject(entry.value);
        if (!written)
            continue;
        if (!first)
            out += ',';
        appendQuoted(out, entry.key.text());
        out += ':';
        out += *written;
        first = false;
    }
    return out + "}";
}

std::optional<std::string> NSStringJson::jsonStringWithObject(const fd::Value& object)
{
    // Arrays and dictionaries call back into this method for their members, so nesting is followed
    // by recursion to its full depth.
    switch (object.kind()) {
    // Nil and the null marker differ: nil gives no text and drops out of its container, the marker
    // is written as null and keeps its place.
    case fd::Kind::Nil: return std::nullopt;
    case fd::Kind::Null: return std::string("null");
    case fd::Kind::Bool: return std::string(object.asBool() ? "true" : "false");
    case fd::Kind::Int:
    case fd::Kind::UInt: return object.description();
    case fd::Kind::Double:
        // JSON has no form for NaN or infinity, so such a double is treated like nil.
        if (!std::isfinite(object.asDouble()))
            return std::nullopt;
        return object.description();
    case fd::Kind::Text: return jsonStringWithString(object.text());
    case fd::Kind::Array: return jsonStringWithArray(object);
    case fd::Kind::Dictionary: return jsonStringWithDictionary(object);
    case fd::Kind::Data:
    case fd::Kind::Date:
    case fd::Kind::Object: return jsonStringWithString(object.description());
    }
    return std::nullopt;
}

} // namespace tov
