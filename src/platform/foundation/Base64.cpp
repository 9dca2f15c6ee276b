// Base64 encoding and strict decoding over a given alphabet.
#include "foundation/Base64.h"

namespace tov::fd::base64 {

namespace {

constexpr bool isBlank(std::uint8_t c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 160 || c == 255;
}

} // namespace

// Reads three bytes as one 24-bit number and cuts it into four 6-bit indexes into the alphabet.
// With the standard alphabet the bytes 4D 61 6E give 19, 22, 5, 46, which is "TWFu".
std::optional<std::size_t> encode(std::span<const std::uint8_t> in, std::span<char> out, std::string_view alphabet,
                                  Padding padding)
{
    // Both checks come before the first write: a refusal leaves `out` untouched, and the writes
    // below need no bounds checks of their own.
    if (alphabet.size() != 64 || out.size() < encodedLength(in.size(), padding))
        return std::nullopt;
    const char* a = alphabet.data();
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        *o++ = a[n >> 18];
        *o++ = a[(n >> 12) & 63];
        *o++ = a[(n >> 6) & 63];
        *o++ = a[n & 63];
    }
    const std::size_t rest = in.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero, so the unused bits of the last character are zero,
        // as decode() demands. The single byte 4D gives 19 and 16, written "TQ==" with padding.
        std::uint32_t n = std::uint32_t{in[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{in[i + 1]} << 8;
        *o++ = a[n >> 18];
        *o++ = a[(n >> 12) & 63];
        if (rest == 2)
            *o++ = a[(n >> 6) & 63];
        if (padding == Padding::Written) {
            *o++ = kPad;
            if (rest == 1)
                *o++ = kPad;
        }
    }
    return static_cast<std::size_t>(o - out.data());
}

void appendEncoded(std::span<const std::uint8_t> in, std::string& out, std::string_view alphabet, Padding padding)
{
    const std::size_t start = out.size();
    out.resize(start + encodedLength(in.size(), padding));
    auto written = encode(in, std::span<char>(out).subspan(start), alphabet, padding);
    // When encode() refuses the alphabet, nothing was written and the string shrinks back to its
    // earlier content.
    out.resize(start + written.value_or(0));
}

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, Padding padding)
{
    std::string out;
    appendEncoded(in, out, alphabet, padding);
    return out;
}

// Builds bytes from 6-bit values as the characters arrive. A refusal midway leaves the bytes
// written so far in `out`.
std::optional<std::size_t> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                  const DecodeTable& table, PaddingRule rule)
{
    // Four states: how many characters of the current group are in. `pending`
    // holds the high bits of the byte being assembled.
    int state = 0;
    std::uint8_t pending = 0;
    std::size_t written = 0;
    auto put = [&](std::uint8_t byte) {
        if (written >= out.size())
            return false;
        out[written++] = byte;
        return true;
    };

    std::size_t pos = 0;
    bool stoppedAtPad = false;
    for (; pos < in.size(); ++pos) {
        const std::uint8_t c = in[pos];
        // A NUL ends the text like the end of the input does, so the padding rule below still
        // applies to what came before it.
        if (c == 0)
            break;
        if (isBlank(c))
            continue;
        // Tested before the table lookup, so what the table holds for the pad character does not
        // matter.
        if (c == kPad) {
            stoppedAtPad = true;
            break;
        }
        const std::uint8_t v = table[c];
        if (v >= 64)
            return std::nullopt;
        switch (state) {
        case 0:
            // The first character fills the top six bits and completes no byte. For "TQ==", 19
            // leaves 4C pending, and 16 adds its top two bits to make 4D.
            pending = static_cast<std::uint8_t>(v << 2);
            state = 1;
            break;
        case 1:
            if (!put(static_cast<std::uint8_t>(pending | v >> 4)))
                return std::nullopt;
            pending = static_cast<std::uint8_t>((v & 0x0F) << 4);
            state = 2;
            break;
        case 2:
            if (!put(static_cast<std::uint8_t>(pending | v >> 2)))
                return std::nullopt;
            pending = static_cast<std::uint8_t>((v & 0x03) << 6);
            state = 3;
            break;
        default:
            if (!put(static_cast<std::uint8_t>(pending | v)))
                return std::nullopt;
            pending = 0;
            state = 0;
            break;
        }
    }

    if (stoppedAtPad) {
        // One character carries six bits, less than a byte, so padding needs at least two
        // characters of the group before it.
        if (state < 2)
            return std::nullopt;
        ++pos;
        if (pos == in.size()) {
            if (state == 2)
                return std::nullopt;
        } else {
            if (state == 2) {
                // A group of two characters needs two pads, and blanks may stand between them.
                while (pos < in.size() && isBlank(in[pos]))
                    ++pos;
                if (pos == in.size() || in[pos] != kPad)
                    return std::nullopt;
                ++pos;
            }
            // A third pad or more text after the padding is refused here; a NUL ends the check.
            for (; pos < in.size() && in[pos] != 0; ++pos) {
                if (!isBlank(in[pos]))
                    return std::nullopt;
            }
        }
    } else if (state == 1 || (rule == PaddingRule::Required && state != 0)) {
        // A lone last character is refused under either rule; a group of two or three without pads
        // is refused when padding is required.
        return std::nullopt;
    }
    // Bits of the last character that no byte took must be zero.
    if (pending != 0)
        return std::nullopt;
    return written;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view in, const DecodeTable& table, PaddingRule rule)
{
    // The bound also counts blanks and pads, so the vector is cut to the real length afterwards.
    std::vector<std::uint8_t> out(maxDecodedLength(in.size()));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
    auto n = decode(bytes, out, table, rule);
    if (!n)
        return std::nullopt;
    out.resize(*n);
    return out;
}

} // namespace tov::fd::base64
