// The JSON number grammar and exact conversion of number text, shared by the
// decoder and the scanner.
#pragma once

#include <cstdint>

namespace tov {

struct JXNumber {
    enum class Kind : std::uint8_t {
        Invalid, // the grammar failed at `end`
        Integer, // no fraction and no exponent: `magnitude` with `negative`
        Double,  // `value`
    };
    enum class Range : std::uint8_t { InRange, Overflow, Underflow };

    const char* end = nullptr; // the first byte that is not part of the number
    Kind kind = Kind::Invalid;
    bool negative = false;
    // Integer: the magnitude does not fit 64 bits when Range is Overflow.
    // Double: Overflow for infinite values, Underflow for non-zero text that
    // rounds to zero; `value` is then undefined.
    Range range = Range::InRange;
    std::uint64_t magnitude = 0;
    double value = 0;
};

// Reads -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)? from p (at '-'
// or a digit), stopping at the first byte that cannot continue it; after a
// leading 0 a digit ends the number. Doubles are correctly rounded.
JXNumber jxScanNumber(const char* p, const char* end) noexcept;

} // namespace tov
