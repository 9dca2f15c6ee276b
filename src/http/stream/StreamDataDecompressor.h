// Inflating of response bodies (gzip or zlib wrapper, found from the header):
// in memory, in pieces, or from one file to another in 256 KiB chunks.
//
// One decompressor never produces more than maximumInflatedLength() bytes
// (the body cap of every HTTP path, network/BodyLimit.h): past it, inflating
// fails with code 11, so a small hostile body cannot fill memory or disk.
// After the end of the compressed stream, later input is dropped.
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
class Inflater;
}

class StreamDataDecompressor {
public:
    static constexpr std::size_t kChunkSize = 262144;
    static constexpr std::uint64_t kDefaultMaximumInflatedLength = std::uint64_t(256) << 20;

    // A decompressor whose stream is set up.
    static std::unique_ptr<StreamDataDecompressor> decompressor();

    // The body cap: the setting, or the value given to setMaximumInflatedLength().
    static std::uint64_t maximumInflatedLength();
    // nullopt returns to the setting.
    static void setMaximumInflatedLength(std::optional<std::uint64_t> length);

    StreamDataDecompressor();
    ~StreamDataDecompressor();
    StreamDataDecompressor(const StreamDataDecompressor&) = delete;
    StreamDataDecompressor& operator=(const StreamDataDecompressor&) = delete;

    bool streamReady() const { return streamReady_; }
    // Whether the compressed stream's end has been read.
    bool streamEnded() const { return streamEnded_; }
    std::optional<fd::Error> setupStream();
    std::optional<fd::Error> closeStream();

    // The bytes this call inflated (all zlib can give for the input); nullopt
    // for no input (no error) or a failure (the error written when asked for).
    std::optional<std::vector<std::uint8_t>> uncompressBytes(const std::uint8_t* bytes, std::size_t length,
                                                             fd::Error* error);

    // Whole data and whole files must hold the stream's end: input cut short is an error.
    static std::optional<std::vector<std::uint8_t>> uncompressData(const std::vector<std::uint8_t>& data,
                                                                   fd::Error* error = nullptr);
    static bool uncompressDataFromFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       fd::Error* error = nullptr);
    static fd::Error inflateErrorWithCode(int code);

    // Inflates the bytes into the sink in pieces, with no output buffer of
    // its own; false on failure (the error written when asked for, unless the
    // sink refused).
    bool inflateInto(const std::uint8_t* bytes, std::size_t length,
                     const std::function<bool(const std::uint8_t*, std::size_t)>& sink, fd::Error* error);

private:
    std::unique_ptr<fd::Inflater> inflater_;
    bool streamReady_ = false;
    bool streamEnded_ = false;
};

} // namespace tov
