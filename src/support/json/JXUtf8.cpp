// UTF-8 sequence check of the JSON readers and writers.
#include "support/json/JXUtf8.h"

#include <bit>

namespace tov {

// Classifies one multi-byte UTF-8 sequence: it counts the continuation bytes the lead announces,
// checks their form and range, and joins their low bits into a code point. When a check fails, it
// counts the bytes to pass over and tells a sequence cut short by the end of input from an
// ill-formed one. p must lie before end, as the lead is read at once.
JXUtf8Sequence jxCheckUtf8(const unsigned char* p, const unsigned char* end) noexcept
{
    using Status = JXUtf8Sequence::Status;
    unsigned char lead = *p;
    // Continuation bytes the lead announces: its 1 bits after the top bit.
    unsigned announced = static_cast<unsigned>(std::countl_one(static_cast<unsigned char>(lead << 1)));
    std::size_t available = static_cast<std::size_t>(end - p - 1);
    auto isContinuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };

    bool valid = announced >= 1 && announced <= 3 && lead >= 0xC2 && lead <= 0xF4 && available >= announced;
    if (valid) {
        for (unsigned i = 1; i <= announced; ++i)
            valid = valid && isContinuation(p[i]);
    }
    if (valid) {
        unsigned char second = p[1];
        // These second bytes would give overlong forms (E0 80, F0 80), surrogates (ED A0) or code
        // points past U+10FFFF (F4 90).
        valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second > 0x9F) &&
                !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second > 0x8F);
    }
    if (valid) {
        // E2 82 AC announces 2, so the mask is 0x7F >> 3 = 0x0F; the parts 2, 02 and 2C join to
        // U+20AC.
        char32_t c = lead & (0x7F >> (announced + 1));
        for (unsigned i = 1; i <= announced; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        if (jxIsNoncharacter(c))
            return {Status::Illegal, announced + 1, 0};
        return {Status::Valid, announced + 1, c};
    }
    std::uint32_t passed = 1;
    while (passed <= announced && passed <= available && isContinuation(p[passed]))
        ++passed;
    // E2 82 at the end of input has available 1 and announced 2; passed reaches 2, so the result
    // is Exhausted with length 2.
    if (available < announced && passed == available + 1)
        return {Status::Exhausted, passed, 0};
    return {Status::Illegal, passed, 0};
}

} // namespace tov
