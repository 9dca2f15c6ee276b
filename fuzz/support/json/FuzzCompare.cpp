// simdjson trees against Value trees, for the JSON fuzz targets.
#include "FuzzCompare.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace tov::fuzz {

namespace {

// Walks a simdjson tree in step with a Value tree, recursing through arrays and objects and
// comparing leaves by type. A separate walk searches strings and keys for refused code points,
// while nestingDepth works on the raw bytes and needs no parsed tree. Doubles match when their
// bits are equal or both are zeros of either sign.
bool sameDouble(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a == 0 && b == 0);
}

// simdjson hands over well-formed UTF-8 only.
bool refusedCodePointIn(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length, which is sound only for well-formed UTF-8. For E2
        // 82 AC the length is 3, the mask 0x7F >> 3 keeps 2, and the two following bytes bring the
        // code to 0x20AC.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // The mask ignores the plane, so the last two code points of every plane match: 0x1FFFF &
        // 0xFFFE is 0xFFFE.
        if (code == 0 || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return true;
        i += length;
    }
    return false;
}

} // namespace

bool sameTree(const simdjson::dom::element& theirs, const fd::Value& ours, NumberKinds numbers)
{
    using T = simdjson::dom::element_type;
    switch (theirs.type()) {
    case T::NULL_VALUE: return ours.isNull();
    case T::BOOL: return ours.isBool() && ours.asBool() == bool(theirs.get_bool());
    case T::STRING: return ours.isText() && ours.text() == std::string_view(theirs.get_string());
    case T::INT64: {
        std::int64_t v = theirs.get_int64();
        // Comparing as doubles alone would let 9007199254740993 equal 9007199254740992, as both
        // round to the same double. The integer comparison catches that unless ours is itself a
        // double. A zero takes this path even in Exact mode, to allow "-0" held as a double.
        if (numbers == NumberKinds::Numeric || (v == 0 && ours.isDouble()))
            return ours.isNumber() && ours.doubleValue() == static_cast<double>(v) &&
                   (ours.isDouble() || ours.longLongValue() == v);
        return ours.isInt() && ours.asInt() == v;
    }
    case T::UINT64: {
        std::uint64_t v = theirs.get_uint64();
        if (numbers == NumberKinds::Numeric)
            return ours.isNumber() && ours.unsignedLongLongValue() == v;
        return ours.isUInt() && ours.asUInt() == v;
    }
    case T::DOUBLE: return ours.isDouble() && sameDouble(ours.asDouble(), double(theirs.get_double()));
    case T::ARRAY: {
        simdjson::dom::array a = theirs.get_array();
        // Equal sizes are required before the loop, which indexes our items by simdjson's count.
        if (!ours.isArray() || ours.size() != a.size())
            return false;
        std::size_t i = 0;
        for (simdjson::dom::element e : a)
            if (!sameTree(e, ours.items()[i++], numbers))
                return false;
        return true;
    }
    case T::OBJECT: {
        // Collapses repeated keys to the last value: {"a":1,"a":2} leaves one entry holding 2, so
        // the size to match is 1. With equal sizes and every key found, ours can hold no extra
        // key.
        std::map<std::string_view, simdjson::dom::element> last;
        for (auto field : simdjson::dom::object(theirs.get_object()))
            last[field.key] = field.value;
        if (!ours.isDictionary() || ours.size() != last.size())
            return false;
        for (auto& [key, value] : last) {
            const fd::Value* mine = ours.find(key);
            if (!mine || !sameTree(value, *mine, numbers))
                return false;
        }
        return true;
    }
    }
    return false;
}

bool holdsRefusedCodePoint(const simdjson::dom::element& tree)
{
    using T = simdjson::dom::element_type;
    switch (tree.type()) {
    case T::STRING: return refusedCodePointIn(std::string_view(tree.get_string()));
    case T::ARRAY:
        for (simdjson::dom::element e : simdjson::dom::array(tree.get_array()))
            if (holdsRefusedCodePoint(e))
                return true;
        return false;
    case T::OBJECT:
        // Looks at every field, so a refused code point counts even in a value that a later repeat
        // of its key replaces.
        for (auto field : simdjson::dom::object(tree.get_object()))
            if (refusedCodePointIn(field.key) || holdsRefusedCodePoint(field.value))
                return true;
        return false;
    default: return false;
    }
}

std::size_t nestingDepth(const std::uint8_t* data, std::size_t size)
{
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t c = data[i];
        if (inString) {
            // Skips the escaped byte, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth)
            --depth;
    }
    return deepest;
}

void mismatch(const char* what, const std::uint8_t* data, std::size_t size)
{
    // The precision bounds the print because the input has no terminator; a zero byte in it ends
    // the printed text early.
    std::fprintf(stderr, "mismatch: %s\ninput: %.*s\n", what, static_cast<int>(size), reinterpret_cast<const char*>(data));
    std::abort();
}

} // namespace tov::fuzz
