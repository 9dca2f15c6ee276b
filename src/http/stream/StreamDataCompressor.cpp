// gzip deflate over the foundation's deflate stream.
#include "http/stream/StreamDataCompressor.h"

#include "foundation/Zlib.h"
#include "http/stream/StreamFileCoding.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace tov {

// Gzip-compresses bytes in memory or from file to file, with both routes ending in deflateInto(),
// which feeds the deflater and passes its output to a sink. The stream must be set up first and is
// closed once, by closeStream() or the destructor. This factory drops a setup error, so a failed
// setup shows later as streamReady() being false and as Z_STREAM_ERROR from the first
// deflateInto().
std::unique_ptr<StreamDataCompressor> StreamDataCompressor::compressor()
{
    auto compressor = std::make_unique<StreamDataCompressor>();
    (void)compressor->setupStream();
    return compressor;
}

StreamDataCompressor::StreamDataCompressor() = default;

StreamDataCompressor::~StreamDataCompressor()
{
    // Skips a stream already closed; a close error is dropped, as a destructor cannot return it.
    if (streamReady_)
        (void)closeStream();
}

fd::Error StreamDataCompressor::deflateErrorWithCode(int code)
{
    return detail::compressionError("Compression of data failed with code " + std::to_string(static_cast<short>(code)));
}

std::optional<fd::Error> StreamDataCompressor::setupStream()
{
    return detail::setUpStream(
        streamReady_,
        [this] {
            deflater_ = std::make_unique<fd::Deflater>();
            return deflater_->code();
        },
        &deflateErrorWithCode);
}

std::optional<fd::Error> StreamDataCompressor::closeStream()
{
    return detail::closeStream(streamReady_, [this] { return deflater_->end(); }, &deflateErrorWithCode);
}

std::optional<std::vector<std::uint8_t>> StreamDataCompressor::compressBytes(const std::uint8_t* bytes,
                                                                            std::size_t length, fd::Error* error,
                                                                            bool shouldFinish)
{
    // Empty input returns before the stream is touched, even with shouldFinish set, so the end
    // must be asked for with the last non-empty piece.
    if (length == 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    // A starting guess: 1000 bytes reserve 500, while 40 bytes reserve 64 because the gzip wrapper
    // can outweigh tiny input.
    out.reserve(std::max<std::size_t>(length / 2, 64));
    // Success can still give an empty vector, since zlib may hold input back until a later call.
    if (!deflateInto(bytes, length, shouldFinish, fd::appendingTo(out), error))
        return std::nullopt;
    return out;
}

bool StreamDataCompressor::deflateInto(const std::uint8_t* bytes, std::size_t length, bool finish,
                                       const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                                       fd::Error* error)
{
    // Until setupStream() runs, deflater_ is null, so this check must come before it is used.
    if (!streamReady_) {
        if (error)
            *error = deflateErrorWithCode(Z_STREAM_ERROR);
        return false;
    }
    switch (deflater_->deflate({bytes, length}, finish, sink)) {
    case fd::ZStatus::Ok:
    case fd::ZStatus::Ended: return true;
    // The error stays unwritten here; whoever supplied the sink knows why it refused.
    case fd::ZStatus::SinkRefused: return false;
    case fd::ZStatus::TooLarge:
    case fd::ZStatus::Failed: break;
    }
    if (error)
        *error = deflateErrorWithCode(deflater_->code());
    return false;
}

std::optional<std::vector<std::uint8_t>> StreamDataCompressor::compressData(const std::vector<std::uint8_t>& data,
                                                                           fd::Error* error)
{
    auto compressor = StreamDataCompressor::compressor();
    fd::Error failure;
    auto out = compressor->compressBytes(data.data(), data.size(), &failure, true);
    // Empty data is no failure, so the caller's error is left as it was.
    if (!out && !data.empty() && error)
        *error = failure;
    return out;
}

bool StreamDataCompressor::compressDataFromFile(const std::filesystem::path& source,
                                                const std::filesystem::path& destination, fd::Error* error)
{
    auto compressor = StreamDataCompressor::compressor();
    detail::FileCoder coder;
    coder.verb = "Compression";
    coder.chunk = [&](const std::uint8_t* bytes, std::size_t length, bool last, const detail::CodedSink& write,
                      fd::Error* e) { return compressor->deflateInto(bytes, length, last, write, e); };
    // A source that ended on a chunk boundary still needs the stream's end and trailer.
    coder.finish = [&](bool sawLast, const detail::CodedSink& write, fd::Error* e) {
        // A stream already finished must not be finished twice. Zero length is allowed in
        // deflateInto(), unlike in compressBytes(), and only brings out what is pending.
        return sawLast || compressor->deflateInto(nullptr, 0, true, write, e);
    };
    coder.ready = [&] { return compressor->streamReady(); };
    coder.close = [&] { return compressor->closeStream(); };
    return detail::codeFile(source, destination, error, coder);
}

} // namespace tov
