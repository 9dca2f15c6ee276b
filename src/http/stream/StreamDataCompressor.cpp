// gzip deflate (window bits 31) over one zlib stream.
#include "http/stream/StreamDataCompressor.h"

#include "http/stream/StreamFileCoding.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace tov {

std::unique_ptr<StreamDataCompressor> StreamDataCompressor::compressor()
{
    auto compressor = std::make_unique<StreamDataCompressor>();
    (void)compressor->setupStream();
    return compressor;
}

StreamDataCompressor::StreamDataCompressor() : zStream_(std::make_unique<z_stream>()) {}

StreamDataCompressor::~StreamDataCompressor()
{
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
            *zStream_ = z_stream{};
            return deflateInit2(zStream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        },
        &deflateErrorWithCode);
}

std::optional<fd::Error> StreamDataCompressor::closeStream()
{
    return detail::closeStream(streamReady_, [this] { return deflateEnd(zStream_.get()); }, &deflateErrorWithCode);
}

std::optional<std::vector<std::uint8_t>> StreamDataCompressor::compressBytes(const std::uint8_t* bytes,
                                                                            std::size_t length, fd::Error* error,
                                                                            bool shouldFinish)
{
    if (length == 0)
        return std::nullopt;
    zStream_->next_in = const_cast<Bytef*>(bytes);
    zStream_->avail_in = static_cast<uInt>(length);
    return runDeflate(shouldFinish ? Z_FINISH : Z_NO_FLUSH, length / 2, error);
}

std::optional<std::vector<std::uint8_t>> StreamDataCompressor::runDeflate(int flush, std::size_t sizeHint,
                                                                         fd::Error* error)
{
    std::vector<std::uint8_t> out(std::max<std::size_t>(sizeHint, 64));
    const uLong start = zStream_->total_out;
    for (;;) {
        std::size_t produced = zStream_->total_out - start;
        // Doubling keeps the number of passes logarithmic in the output.
        if (produced >= out.size())
            out.resize(out.size() * 2);
        zStream_->next_out = out.data() + produced;
        zStream_->avail_out = static_cast<uInt>(out.size() - produced);
        int status = deflate(zStream_.get(), flush);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK) {
            if (error)
                *error = deflateErrorWithCode(status);
            return std::nullopt;
        }
        if (zStream_->avail_out != 0 && flush != Z_FINISH)
            break;
    }
    out.resize(zStream_->total_out - start);
    return out;
}

std::optional<std::vector<std::uint8_t>> StreamDataCompressor::compressData(const std::vector<std::uint8_t>& data,
                                                                           fd::Error* error)
{
    auto compressor = StreamDataCompressor::compressor();
    fd::Error failure;
    auto out = compressor->compressBytes(data.data(), data.size(), &failure, true);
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
    auto emit = [](const std::optional<std::vector<std::uint8_t>>& coded, const detail::CodedSink& write) {
        return coded && write(coded->data(), coded->size());
    };
    coder.chunk = [&](const std::uint8_t* bytes, std::size_t length, bool last, const detail::CodedSink& write,
                      fd::Error* e) { return emit(compressor->compressBytes(bytes, length, e, last), write); };
    // A source that ended on a chunk boundary still needs the stream's end and trailer.
    coder.finish = [&](bool sawLast, const detail::CodedSink& write, fd::Error* e) {
        if (sawLast)
            return true;
        compressor->zStream_->next_in = nullptr;
        compressor->zStream_->avail_in = 0;
        return emit(compressor->runDeflate(Z_FINISH, 64, e), write);
    };
    coder.ready = [&] { return compressor->streamReady(); };
    coder.close = [&] { return compressor->closeStream(); };
    return detail::codeFile(source, destination, error, coder);
}

} // namespace tov
