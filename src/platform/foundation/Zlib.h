// zlib's deflate (with a gzip wrapper) and inflate (a gzip or zlib header, or
// gzip only) as streams fed in pieces of any size, each handing its output to
// a sink in pieces of at most a buffer's size. One loop of each for every
// gzip reader and writer of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct z_stream_s;

namespace tov::fd {

// Takes a piece of output; false stops the coding (ZStatus::SinkRefused).
using ZSink = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;
// A sink that appends every piece to `out`.
ZSink appendingTo(std::vector<std::uint8_t>& out);
ZSink appendingTo(std::string& out);

enum class ZStatus {
    Ok,          // all input taken; the stream goes on
    Ended,       // the stream's end was reached
    Failed,      // zlib refused (code() says why)
    TooLarge,    // inflating went past the limit
    SinkRefused, // the sink stopped the coding
};

inline constexpr std::size_t kZlibPieceSize = 262144;

class Inflater {
public:
    enum class Header { GzipOrZlib, Gzip };

    // Never more than `limit` bytes of output in all.
    explicit Inflater(Header header = Header::GzipOrZlib,
                      std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                      std::size_t pieceSize = kZlibPieceSize);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Whether zlib set the stream up (code() tells why not).
    bool ready() const { return ready_; }
    bool ended() const { return ended_; }
    // zlib's result of the set-up or of the failed call.
    int code() const { return code_; }
    // After Ended: how many bytes of the last call came after the stream's end.
    std::size_t unusedInput() const { return unused_; }
    void setLimit(std::uint64_t limit) { limit_ = limit; }

    // Inflates the bytes into the sink. Input after the stream's end is not
    // inflated (unusedInput()).
    ZStatus inflate(std::span<const std::uint8_t> bytes, const ZSink& sink);
    // Releases zlib's stream; zlib's result.
    int end();

private:
    std::unique_ptr<z_stream_s> stream_;
    std::unique_ptr<std::uint8_t[]> piece_;
    std::size_t pieceSize_;
    std::uint64_t limit_;
    std::size_t unused_ = 0;
    int code_ = 0;
    bool ready_ = false;
    bool ended_ = false;
};

class Deflater {
public:
    // gzip at zlib's default level.
    explicit Deflater(std::size_t pieceSize = kZlibPieceSize);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ready() const { return ready_; }
    int code() const { return code_; }

    // Deflates the bytes into the sink; `finish` ends the stream (the gzip
    // trailer written): Ended then, Ok otherwise.
    ZStatus deflate(std::span<const std::uint8_t> bytes, bool finish, const ZSink& sink);
    int end();

private:
    std::unique_ptr<z_stream_s> stream_;
    std::unique_ptr<std::uint8_t[]> piece_;
    std::size_t pieceSize_;
    int code_ = 0;
    bool ready_ = false;
};

// One whole compressed stream in `data`.
enum class InflateResult { Done, Corrupt, Truncated, TooLarge, BytesAfterEnd, SinkRefused };

struct InflateRules {
    Inflater::Header header = Inflater::Header::GzipOrZlib;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // Whether bytes may follow the stream's end (they are then ignored).
    bool bytesAfterEnd = true;
};

InflateResult inflateData(std::span<const std::uint8_t> data, const ZSink& sink, const InflateRules& rules = {});
// The gzip form of the data; false when zlib failed or the sink refused.
bool deflateData(std::span<const std::uint8_t> data, const ZSink& sink);

} // namespace tov::fd
