// Phone numbers written in running text: the one rule of the text views'
// data detectors and the chat's links. A phone number is 7 to 15 digits
// (7 and 8 for a local number, 15 the longest there is, country code and
// all), an international one led by "+". Single hyphens may join its
// digits, and an international number may be written in groups parted by
// single spaces ("+86 138 0013 8000"). It stands apart from the letters and
// digits around it: a run of digits longer than any phone number is none,
// nor is any part of it, and neither is a date (2026-12-15, 2026/12/15,
// 2026.1.5).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::fd {

struct WrittenNumber {
    // Where the number written from the start ends, in bytes; the start when
    // none starts there. A run of digits that is no phone number ends there
    // too, so that a scan goes on past all of it.
    std::size_t end = 0;
    bool phone = false;
    // Its digits, with the "+" of an international number.
    std::string digits;
};

// The number written `at` bytes into `text`.
WrittenNumber writtenNumberAt(std::string_view text, std::size_t at);

} // namespace tov::fd
