// Random bytes and the UUIDs made from them.
#include "security/Random.h"

#include "security/CryptoLibrary.h"

#include <openssl/rand.h>

#include <array>
#include <climits>

namespace tov::sec {

fd::ErrorOr<void> randomBytes(std::span<std::uint8_t> out)
{
    // An empty span succeeds without asking the generator. When a later round fails, the front of
    // the buffer has already been written, so callers must go by the result and not by the
    // content.
    while (!out.empty()) {
        const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes_ex(detail::cryptoLibrary(), out.data(), n, 0) != 1)
            return fd::Error(kRandomErrorDomain, 1);
        out = out.subspan(n);
    }
    return {};
}

fd::ErrorOr<std::uint32_t> randomUInt32()
{
    std::array<std::uint8_t, 4> b{};
    if (auto ok = randomBytes(b); !ok)
        return ok.error();
    // The first byte is the lowest: 01 02 03 04 gives 0x04030201 on any machine. Widening before
    // the shift keeps the top byte out of a signed int's sign bit.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

fd::ErrorOr<std::string> newUuidString()
{
    std::array<std::uint8_t, 16> b{};
    if (auto ok = randomBytes(b); !ok)
        return ok.error();
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and the fourth group starts with 8, 9, A
    // or B.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[b[i] >> 4];
        text += kHex[b[i] & 0x0F];
    }
    return text;
}

} // namespace tov::sec
