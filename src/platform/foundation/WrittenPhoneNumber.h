// Phone numbers written in running text: the one rule of the text views'
// data detectors and the chat's links. A phone number is 7 to 15 digits
// (7 and 8 for a local number, 15 the longest there is, country code and
// all), an international one led by "+". It stands apart from the letters
// and digits around it: a run of digits longer than any phone number is
// none, nor is any part of it, and neither is a date (2026-12-15,
// 2026/12/15, 2026.1.5).
//
// Hyphens join only the shapes real numbers are written in: an area code
// that starts with 0 (3 or 4 digits) and 7 or 8 digits (010-12345678), a 400
// or 800 number (400-123-4567, 400-6123456), a mobile number
// (138-1234-5678). Any of these, or a number written whole, may be followed
// by an extension of up to 6 digits (0755-8765432-123, 13812345678-123): the
// number is what is dialled, the extension is left out. Digits joined in
// any other way (years and sums of money with their ranges, 2023-2024,
// 3000-5000, periods, 1-2) are no number, nor is any part of them.
//
// An international number is written in groups parted by single hyphens or
// single spaces ("+86 138 0013 8000"). A year after a space that would make
// it too long is the text's, alone or starting a date or a range ("+86 138
// 0013 8000 2021年", "... 2021-2022年": a number and a year); any other run
// of groups longer than a number is no number at all, nor any part of it
// ("+86 138 0013 8000 12 34", "... 2021 2022年").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::fd {

struct WrittenNumber {
    // Where the number written from the start ends, in bytes (before its
    // extension); the start when none starts there. Digits that are no phone
    // number end after all of them, so that a scan goes on past all of it.
    std::size_t end = 0;
    bool phone = false;
    // The phone number's digits, with the "+" of an international number;
    // empty when it is none.
    std::string digits;
};

// The number written `at` bytes into `text`.
WrittenNumber writtenNumberAt(std::string_view text, std::size_t at);

} // namespace tov::fd
