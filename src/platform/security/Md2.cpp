// MD2 over 16-byte blocks: checksum and state are updated block by block.
#include "security/Md2.h"

#include <algorithm>

namespace tov::sec {

namespace {

// The permutation of 0..255 built from the digits of pi.
constexpr std::uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

} // namespace

void Md2::compress(const std::uint8_t* block)
{
    // The state is three rows of 16 bytes: the value carried from block to block, whose bytes
    // become the digest, then the block itself, then the xor of those two.
    for (std::size_t j = 0; j < 16; ++j) {
        state_[16 + j] = block[j];
        state_[32 + j] = static_cast<std::uint8_t>(state_[16 + j] ^ state_[j]);
    }
    // Each byte is xor-ed with a table entry chosen by the byte before it, and t carries on from
    // one round into the next, so neither loop can be reordered.
    unsigned t = 0;
    for (unsigned round = 0; round < 18; ++round) {
        for (auto& x : state_) {
            x ^= kPiSubst[t];
            t = x;
        }
        // The mask keeps t a valid table index: 250 in round 10 gives 260, which wraps to 4.
        t = (t + round) & 0xFF;
    }
    // The running checksum (the RFC's errata: each byte is xor-ed in, not assigned).
    std::uint8_t l = lastChecksumByte_;
    // Starts from the last checksum byte of the previous block, so the order of the blocks counts.
    for (std::size_t j = 0; j < 16; ++j) {
        checksum_[j] ^= kPiSubst[block[j] ^ l];
        l = checksum_[j];
    }
    lastChecksumByte_ = l;
}

void Md2::update(std::span<const std::uint8_t> bytes)
{
    // However the input is split over calls, the digest is the same. On return buffered_ is 0 to
    // 15, so final has room for at least one padding byte.
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (buffered_ > 0) {
        // With 10 bytes waiting and 20 coming in, 6 complete the block and the other 14 are kept
        // for the next call.
        std::size_t take = std::min(n, kBlockLength - buffered_);
        std::copy_n(p, take, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
        buffered_ += take;
        p += take;
        n -= take;
        // Without this return the copy at the end would set buffered_ to 0 and lose the bytes
        // gathered so far.
        if (buffered_ < kBlockLength)
            return;
        compress(buffer_.data());
        buffered_ = 0;
    }
    for (; n >= kBlockLength; p += kBlockLength, n -= kBlockLength)
        compress(p);
    std::copy_n(p, n, buffer_.begin());
    buffered_ = n;
}

void Md2::final(std::span<std::uint8_t, kDigestLength> out)
{
    // The padding length is also the padding value: 13 waiting bytes get three bytes of 3, and an
    // empty buffer becomes a whole block of 16s.
    auto pad = static_cast<std::uint8_t>(kBlockLength - buffered_);
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), pad);
    compress(buffer_.data());
    // Taken after the padding block, which still changes the checksum; the checksum is then hashed
    // as the last block.
    std::array<std::uint8_t, 16> checksum = checksum_;
    compress(checksum.data());
    std::copy_n(state_.begin(), kDigestLength, out.begin());
    *this = Md2();
}

} // namespace tov::sec
