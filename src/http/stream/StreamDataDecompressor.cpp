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
    std::vector<std::uint8_t> out;
    out.reserve(length + length / 2);
    bool ok = inflateInto(bytes, length,
                          [&out](const std::uint8_t* piece, std::size_t n) {
                              out.insert(out.end(), piece, piece + n);
                              return true;
                          },
                          error);
    if (!ok)
        return std::nullopt;
    return out;
}

bool StreamDataDecompressor::inflateInto(const std::uint8_t* bytes, std::size_t length, const detail::CodedSink& sink,
                                         fd::Error* error)
{
    const std::uint64_t limit = maximumInflatedLength();
    // Output goes on in pieces of one buffer: a bomb never needs more memory than this.
    if (!piece_)
        piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
    std::uint8_t* piece = piece_.get();
    zStream_->next_in = const_cast<Bytef*>(bytes);
    zStream_->avail_in = static_cast<uInt>(length);
    for (;;) {
        zStream_->next_out = piece;
        zStream_->avail_out = static_cast<uInt>(kChunkSize);
        int status = inflate(zStream_.get(), Z_NO_FLUSH);
        if (zStream_->total_out > limit) {
            if (error)
                *error = detail::compressionError("Decompression of data failed because it inflates beyond " +
                                                  std::to_string(limit) + " bytes");
            return false;
        }
        std::size_t produced = kChunkSize - zStream_->avail_out;
        if (produced > 0 && !sink(piece, produced))
            return false;
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            return true;
        }
        // Everything given was used and zlib had room left: it has nothing more to give.
        if (status == Z_BUF_ERROR && zStream_->avail_in == 0)
            return true;
        if (status != Z_OK) {
            if (error)
                *error = inflateErrorWithCode(status);
            return false;
        }
        if (zStream_->avail_in == 0 && zStream_->avail_out != 0)
            return true;
    }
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
    coder.chunk = [&](const std::uint8_t* bytes, std::size_t length, bool, const detail::CodedSink& write,
                      fd::Error* e) { return decompressor->inflateInto(bytes, length, write, e); };
    coder.finish = [&](bool, const detail::CodedSink&, fd::Error* e) {
        if (decompressor->streamEnded())
            return true;
        *e = endedEarlyError();
        return false;
    };
    coder.ready = [&] { return decompressor->streamReady(); };
    coder.close = [&] { return decompressor->closeStream(); };
    return detail::codeFile(source, destination, error, coder);
}

} // namespace tov
