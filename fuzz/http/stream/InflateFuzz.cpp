// Inflating bodies: in pieces and whole, with a small limit. Never a crash,
// never more output than the limit, and pieces agree with the whole.
#include "http/stream/StreamDataDecompressor.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t kLimit = 1 << 20;
    tov::StreamDataDecompressor::setMaximumInflatedLength(kLimit);
    std::vector<std::uint8_t> input(data, data + size);
    tov::fd::Error error;
    auto whole = tov::StreamDataDecompressor::uncompressData(input, &error);
    if (whole && whole->size() > kLimit)
        std::abort();

    auto decompressor = tov::StreamDataDecompressor::decompressor();
    std::vector<std::uint8_t> pieces;
    bool failed = false;
    std::size_t step = size > 0 ? data[0] % 64 + 1 : 1;
    for (std::size_t at = 0; at < size && !failed; at += step) {
        std::size_t n = std::min(step, size - at);
        auto piece = decompressor->uncompressBytes(data + at, n, &error);
        if (!piece) {
            failed = true;
            break;
        }
        pieces.insert(pieces.end(), piece->begin(), piece->end());
    }
    if (pieces.size() > kLimit)
        std::abort();
    if (whole && !failed && decompressor->streamEnded() && pieces != *whole)
        std::abort();
    return 0;
}
