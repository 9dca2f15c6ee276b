// What the JSON fuzz targets share: a second opinion from simdjson on the same
// bytes, and the comparison of its tree with a Value tree.
#pragma once

#include "foundation/Value.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tov::fuzz {

enum class NumberKinds : std::uint8_t {
    Exact,   // integers keep Int/UInt as simdjson's int64/uint64 ("-0" may be a double)
    Numeric, // only the numeric values must agree
};

// True when both trees hold the same values (a repeated key: the last one).
bool sameTree(const simdjson::dom::element& theirs, const fd::Value& ours, NumberKinds numbers);

// Whether a string of the tree, key or value, holds a code point the JSON
// decoder's rules refuse though JSON allows it: U+0000, U+FDD0 to U+FDEF, or
// one whose low 16 bits are FFFE or FFFF.
bool holdsRefusedCodePoint(const simdjson::dom::element& tree);

// Deepest bracket nesting outside strings (an estimate for skipping cases
// where the two depth limits may differ by one).
std::size_t nestingDepth(const std::uint8_t* data, std::size_t size);

[[noreturn]] void mismatch(const char* what, const std::uint8_t* data, std::size_t size);

} // namespace tov::fuzz
