// The compressor over the foundation's deflate stream.
#include "core/crypto/GzipCompressor.h"

#include "foundation/Zlib.h"

#include <algorithm>

namespace tov {

// Turns bytes into gzip output through a deflate stream that each compressor owns. The constructor
// opens the stream and the destructor closes it, so compressBytes works straight after creation
// until closeStream is called. The static compressData builds a compressor for a single call and
// finishes the stream in it.
fd::Ref<GzipCompressor> GzipCompressor::compressor()
{
    return std::make_shared<GzipCompressor>(Token{});
}

std::optional<std::vector<std::uint8_t>> GzipCompressor::compressData(ByteInput data)
{
    return compressor()->compressBytes(data.bytes().data(), data.size(), ShouldFinish::Yes);
}

GzipCompressor::GzipCompressor(Token)
{
    setupStream();
}

GzipCompressor::~GzipCompressor()
{
    closeStream();
}

void GzipCompressor::setupStream()
{
    // Calling this with an open stream keeps it, so output in progress isn't lost.
    if (streamReady_)
        return;
    deflater_ = std::make_unique<fd::Deflater>();
    streamReady_ = deflater_->ready();
}

void GzipCompressor::closeStream()
{
    if (!streamReady_)
        return;
    streamReady_ = false;
    deflater_.reset();
}

std::optional<std::vector<std::uint8_t>> GzipCompressor::compressBytes(const void* bytes, std::size_t length,
                                                                       ShouldFinish shouldFinish)
{
    if (length == 0 || !bytes || !streamReady_)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    // Only a starting capacity: 1000 bytes reserve 500, and 10 bytes reserve 64.
    out.reserve(std::max<std::size_t>(length / 2, 64));
    const fd::ZStatus status = deflater_->deflate({static_cast<const std::uint8_t*>(bytes), length},
                                                  shouldFinish == ShouldFinish::Yes, fd::appendingTo(out));
    if (status != fd::ZStatus::Ok && status != fd::ZStatus::Ended)
        return std::nullopt;
    return out;
}

} // namespace tov
