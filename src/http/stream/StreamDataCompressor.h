// gzip compression of request bodies: in memory, in pieces, or from one file
// to another in 256 KiB chunks. Errors are code 11 of the request library's
// domain.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tov {

namespace fd {
class Deflater;
}

class StreamDataCompressor {
public:
    static constexpr std::size_t kChunkSize = 262144;

    // A compressor whose stream is set up.
    static std::unique_ptr<StreamDataCompressor> compressor();

    StreamDataCompressor();
    ~StreamDataCompressor();
    StreamDataCompressor(const StreamDataCompressor&) = delete;
    StreamDataCompressor& operator=(const StreamDataCompressor&) = delete;

    bool streamReady() const { return streamReady_; }
    std::optional<fd::Error> setupStream();
    std::optional<fd::Error> closeStream();

    // The gzip bytes this call produced; nullopt for no input (no error) or a
    // failure (the error written when asked for). shouldFinish ends the stream.
    std::optional<std::vector<std::uint8_t>> compressBytes(const std::uint8_t* bytes, std::size_t length,
                                                           fd::Error* error, bool shouldFinish);

    // The gzip form of the data; nullopt for empty data (no error) or a failure.
    static std::optional<std::vector<std::uint8_t>> compressData(const std::vector<std::uint8_t>& data,
                                                                 fd::Error* error = nullptr);
    // True when the destination holds the gzip form of the source file.
    static bool compressDataFromFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     fd::Error* error = nullptr);
    static fd::Error deflateErrorWithCode(int code);

private:
    // Deflates the bytes into the sink; false on failure (the error written
    // when asked for, unless the sink refused).
    bool deflateInto(const std::uint8_t* bytes, std::size_t length, bool finish,
                     const std::function<bool(const std::uint8_t*, std::size_t)>& sink, fd::Error* error);

    std::unique_ptr<fd::Deflater> deflater_;
    bool streamReady_ = false;
};

} // namespace tov
