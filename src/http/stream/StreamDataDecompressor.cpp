// Inflating (a gzip or zlib header, found from the data) over the
// foundation's inflate stream, bounded by the inflate limit.
#include "http/stream/StreamDataDecompressor.h"

#include "foundation/ByteBuffer.h"
#include "foundation/Zlib.h"
#include "http/stream/StreamFileCoding.h"
#include "network/BodyLimit.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace tov {

namespace {

// Inflates gzip or zlib data in memory or from file to file, under the shared body cap. Both
// routes go through inflateInto(), which refreshes the cap, passes output to a sink and notes in
// streamEnded_ when the compressed stream is complete. Input given in pieces may stop anywhere,
// but the whole-data and whole-file methods check that flag afterwards and turn a missing end into
// this error. setupStream() must come first, as decompressor() arranges.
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
    return net::maximumBodyLength();
}

void StreamDataDecompressor::setMaximumInflatedLength(std::optional<std::uint64_t> length)
{
    // The cap is kept by the network code, not by this class, so a change here also reaches its
    // other users.
    net::setMaximumBodyLength(length);
}

StreamDataDecompressor::StreamDataDecompressor() = default;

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
            // A new inflater replaces the old one, so calling this after closeStream() starts a
            // fresh stream with the cap in force now.
            inflater_ = std::make_unique<fd::Inflater>(fd::Inflater::Header::GzipOrZlib, maximumInflatedLength(),
                                                       kChunkSize);
            // A flag left true by an earlier stream would let input that is cut short pass the end
            // checks.
            streamEnded_ = false;
            return inflater_->code();
        },
        &inflateErrorWithCode);
}

std::optional<fd::Error> StreamDataDecompressor::closeStream()
{
    return detail::closeStream(streamReady_, [this] { return inflater_->end(); }, &inflateErrorWithCode);
}

std::optional<std::vector<std::uint8_t>> StreamDataDecompressor::uncompressBytes(const std::uint8_t* bytes,
                                                                                std::size_t length, fd::Error* error)
{
    if (length == 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    // A starting guess of one and a half times the input: 1000 bytes reserve 1500.
    out.reserve(length + length / 2);
    // Grown within the cap: doubling near it would hold an old copy and a larger new one at once.
    const std::uint64_t limit = maximumInflatedLength();
    // This sink accepts every piece, so the SinkRefused result cannot come from here.
    const auto sink = [&out, limit](const std::uint8_t* piece, std::size_t pieceLength) {
        fd::appendWithin(out, {piece, pieceLength}, limit);
        return true;
    };
    if (!inflateInto(bytes, length, sink, error))
        return std::nullopt;
    return out;
}

bool StreamDataDecompressor::inflateInto(const std::uint8_t* bytes, std::size_t length, const detail::CodedSink& sink,
                                         fd::Error* error)
{
    // The inflater is null before setupStream(), so this has to be checked before setLimit()
    // touches it.
    if (!streamReady_) {
        if (error)
            *error = inflateErrorWithCode(Z_STREAM_ERROR);
        return false;
    }
    // Read again on each call, so a cap changed between two pieces applies from the next piece on;
    // the same value goes into the error text.
    const std::uint64_t limit = maximumInflatedLength();
    inflater_->setLimit(limit);
    switch (inflater_->inflate({bytes, length}, sink)) {
    // Once set, the flag stays until the next setupStream(), so pieces that follow the end do not
    // clear it.
    case fd::ZStatus::Ended: streamEnded_ = true; return true;
    case fd::ZStatus::Ok: return true;
    case fd::ZStatus::SinkRefused: return false;
    case fd::ZStatus::TooLarge:
        // Under it, the error every HTTP path gives for a body past the cap.
        if (error)
            *error = detail::compressionError("Decompression of data failed because it inflates beyond " +
                                                  std::to_string(limit) + " bytes",
                                              net::bodyTooLargeError(std::string(), limit));
        return false;
    case fd::ZStatus::Failed: break;
    }
    if (error)
        *error = inflateErrorWithCode(inflater_->code());
    return false;
}

std::optional<std::vector<std::uint8_t>> StreamDataDecompressor::uncompressData(const std::vector<std::uint8_t>& data,
                                                                               fd::Error* error)
{
    auto decompressor = StreamDataDecompressor::decompressor();
    fd::Error failure;
    auto out = decompressor->uncompressBytes(data.data(), data.size(), &failure);
    // Inflating a cut body can succeed: the first 100 bytes of a 200-byte gzip body may give
    // output without a zlib error. The missing end is the sign, and the partial output is
    // discarded.
    if (out && !decompressor->streamEnded()) {
        out.reset();
        failure = endedEarlyError();
    }
    // Empty data gives nullopt with the caller's error untouched, which tells it apart from a
    // failure.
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
    // The flag for the last chunk is ignored, because the compressed data marks its own end,
    // wherever the file ends.
    coder.chunk = [&](const std::uint8_t* bytes, std::size_t length, bool, const detail::CodedSink& write,
                      fd::Error* e) { return decompressor->inflateInto(bytes, length, write, e); };
    // Runs the same end check as uncompressData(), here after the chunks have been written.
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
