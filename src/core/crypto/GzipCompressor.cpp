// Deflate with a gzip wrapper (window bits 31), the output buffer growing as deflate fills it.
#include "core/crypto/GzipCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tov {

fd::Ref<GzipCompressor> GzipCompressor::compressor()
{
    return std::make_shared<GzipCompressor>(Token{});
}

std::optional<std::vector<std::uint8_t>> GzipCompressor::compressData(ByteInput data)
{
    return compressor()->compressBytes(data.bytes().data(), data.size(), ShouldFinish::Yes);
}

GzipCompressor::GzipCompressor(Token) : zStream_(std::make_unique<z_stream>())
{
    setupStream();
}

GzipCompressor::~GzipCompressor()
{
    closeStream();
}

void GzipCompressor::setupStream()
{
    if (streamReady_)
        return;
    *zStream_ = z_stream{};
    zStream_->zalloc = Z_NULL;
    zStream_->zfree = Z_NULL;
    zStream_->opaque = Z_NULL;
    constexpr int kGzipWindowBits = 15 + 16;
    constexpr int kMemoryLevel = 8;
    streamReady_ = deflateInit2(zStream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                Z_DEFAULT_STRATEGY) == Z_OK;
}

void GzipCompressor::closeStream()
{
    if (!streamReady_)
        return;
    streamReady_ = false;
    deflateEnd(zStream_.get());
}

std::optional<std::vector<std::uint8_t>> GzipCompressor::compressBytes(const void* bytes, std::size_t length,
                                                                       ShouldFinish shouldFinish)
{
    if (length == 0 || !bytes || !streamReady_)
        return std::nullopt;
    z_stream& z = *zStream_;
    const int flush = shouldFinish == ShouldFinish::Yes ? Z_FINISH : Z_NO_FLUSH;
    // Starts at half the input and grows by that much (at least a header's
    // worth), so even one byte has room for the gzip header and trailer.
    const std::size_t step = std::max<std::size_t>(length / 2, 64);
    std::vector<std::uint8_t> out(step);
    std::size_t produced = 0;
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::size_t inLeft = length;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
            z.next_in = const_cast<Bytef*>(in + (length - inLeft));
            z.avail_in = chunk;
            inLeft -= chunk;
        }
        if (produced == out.size())
            out.resize(out.size() + step);
        const auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        z.next_out = out.data() + produced;
        z.avail_out = room;
        const int status = deflate(&z, flush);
        produced += room - z.avail_out;
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only says no progress was possible: all input is taken
        // and, without finishing, nothing more is due now.
        if (status != Z_OK && status != Z_BUF_ERROR)
            return std::nullopt;
        if (z.avail_out != 0 && z.avail_in == 0 && inLeft == 0)
            break;
        if (status == Z_BUF_ERROR && z.avail_out != 0)
            return std::nullopt;
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    out.resize(produced);
    return out;
}

} // namespace tov
