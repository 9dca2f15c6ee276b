// The MD2 message digest (RFC 1319), which the system's OpenSSL no longer ships.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tov::sec {

class Md2 {
public:
    static constexpr std::size_t kBlockLength = 16;
    static constexpr std::size_t kDigestLength = 16;

    void update(std::span<const std::uint8_t> bytes);
    // Pads, appends the checksum and writes the digest; the object starts over afterwards.
    void final(std::span<std::uint8_t, kDigestLength> out);

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint8_t, 48> state_{};
    std::array<std::uint8_t, 16> checksum_{};
    std::array<std::uint8_t, 16> buffer_{};
    std::size_t buffered_ = 0;
    std::uint8_t lastChecksumByte_ = 0;
};

} // namespace tov::sec
