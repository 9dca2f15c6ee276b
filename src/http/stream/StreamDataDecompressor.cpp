// Inflate (window bits 47: gzip or zlib header detected) over one zlib stream,
// bounded by the inflate limit.
#include "http/stream/StreamDataDecompressor.h"

#include "foundation/Settings.h"
#include "http/stream/StreamFileCoding.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace tov {

namespace {

// 0: use the setting.
std::atomic<std::uint64_t> limitOverride{0};

fd::Error endedEarlyError()
{
    return detail::compressionError("Decompression of data failed because the compressed data ends early");
}

} // namespace

std::unique_ptr<StreamDataDecompressor> StreamDataDecompressor::decompressor()
{
    auto decompressor = std::make_unique<StreamDataDecompressor>();
    (void)decompressor->setupStream();
    return decompressor;
}

std::uint64_t StreamDataDecompressor::maximumInflatedLength()
{
    if (std::uint64_t set = limitOverride.load(std::memory_order_acquire))
        return set;
    std::int64_t setting = fd::Settings::shared().integer("http.inflate.limit",
                                                          static_cast<std::int64_t>(kDefaultMaximumInflatedLength));
    return setting > 0 ? static_cast<std::uint64_t>(setting) : kDefaultMaximumInflatedLength;
}

void StreamDataDecompressor::setMaximumInflatedLength(std::optional<std::uint64_t> length)
{
    limitOverride.store(length.value_or(0), std::memory_order_release);
}

StreamDataDecompressor::StreamDataDecompressor() : zStream_(std::make_unique<z_stream>()) {}

StreamDataDecompressor::~StreamDataDecompressor()
{
    if (streamReady_)
        (void)closeStream();
}

fd::Error StreamDataDecompressor::inflateErrorWithCode(int code)
{
    return detail::compressionError("Decompression of data failed with code " +
                                    std::to_string(static_cast<short>(code)));
}

std::optional<fd::Error> StreamDataDecompressor::setupStream()
{
    return detail::setUpStream(
        streamReady_,
        [this] {
            *zStream_ = z_stream{};
            streamEnded_ = false;
            return inflateInit2(zStream_.get(), 47);
        },
        &inflateErrorWithCode);
}

std::optional<fd::Error> StreamDataDecompressor::closeStream()
{
    return detail::closeStream(streamReady_, [this] { return inflateEnd(zStream_.get()); }, &inflateErrorWithCode);
}

std::optional<std::vector<std::uint8_t>> StreamDataDecompressor::uncompressBytes(const std::uint8_t* bytes,
                                                                                std::size_t length, fd::Error* error)
{
    if (length == 0)
        return std::nullopt;
    const std::uint64_t limit = maximumInflatedLength();
    std::vector<std::uint8_t> out(std::max<std::size_t>(length + length / 2, 256));
    const uLong start = zStream_->total_out;
    zStream_->next_in = const_cast<Bytef*>(bytes);
    zStream_->avail_in = static_cast<uInt>(length);
    for (;;) {
        std::size_t produced = zStream_->total_out - start;
        if (produced >= out.size())
            out.resize(out.size() * 2);
        zStream_->next_out = out.data() + produced;
        zStream_->avail_out = static_cast<uInt>(out.size() - produced);
        int status = inflate(zStream_.get(), Z_NO_FLUSH);
        if (zStream_->total_out > limit) {
            if (error)
                *error = detail::compressionError("Decompression of data failed because it inflates beyond " +
                                                  std::to_string(limit) + " bytes");
            return std::nullopt;
        }
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            break;
        }
        // Everything given was used and zlib had room left: it has nothing more to give.
        if (status == Z_BUF_ERROR && zStream_->avail_in == 0)
            break;
        if (status != Z_OK) {
            if (error)
                *error = inflateErrorWithCode(status);
            return std::nullopt;
        }
        if (zStream_->avail_in == 0 && zStream_->avail_out != 0)
            break;
    }
    out.resize(zStream_->total_out - start);
    return out;
}

std::optional<std::vector<std::uint8_t>> StreamDataDecompressor::uncompressData(const std::vector<std::uint8_t>& data,
                                                                               fd::Error* error)
{
    auto decompressor = StreamDataDecompressor::decompressor();
    fd::Error failure;
    auto out = decompressor->uncompressBytes(data.data(), data.size(), &failure);
    if (out && !decompressor->streamEnded()) {
        out.reset();
        failure = endedEarlyError();
    }
    if (!out && !data.empty() && error)
        *error = failure;
    return out;
}

bool StreamDataDecompressor::uncompressDataFromFile(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination, fd::Error* error)
{
    auto decompressor = StreamDataDecompressor::decompressor();
    detail::FileCoder coder;
    coder.verb = "Decompression";
    coder.chunk = [&](const std::uint8_t* bytes, std::size_t length, bool, fd::Error* e) {
        return decompressor->uncompressBytes(bytes, length, e);
    };
    coder.finish = [&](bool, fd::Error* e) -> std::optional<std::vector<std::uint8_t>> {
        if (!decompressor->streamEnded()) {
            *e = endedEarlyError();
            return std::nullopt;
        }
        return std::vector<std::uint8_t>();
    };
    coder.ready = [&] { return decompressor->streamReady(); };
    coder.close = [&] { return decompressor->closeStream(); };
    return detail::codeFile(source, destination, error, coder);
}

} // namespace tov
