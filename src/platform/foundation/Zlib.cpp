// The deflate and inflate loops: input fed in pieces zlib's 32-bit counts can
// hold, output drained through one buffer.
#include "foundation/Zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tov::fd {

namespace {

// Hands zlib the next piece of `bytes` once it has used up the last one.
void feedZlib(z_stream& stream, std::span<const std::uint8_t> bytes, std::size_t& fed)
{
    // Unread input must stay in place: resetting next_in while avail_in is not 0 would skip bytes.
    if (stream.avail_in != 0 || fed == bytes.size())
        return;
    // avail_in holds 32 bits, so 5 GiB go in as 4294967295 bytes and then 1073741825.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - fed, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(bytes.data() + fed);
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
}

// Releases a stream that is set up, once; zlib's result.
int endZlib(bool& ready, z_stream& stream, int (*end)(z_streamp))
{
    if (!ready)
        return Z_OK;
    // Cleared before the release, so the destructor does nothing after an explicit end() and the
    // stream is not freed twice.
    ready = false;
    return end(&stream);
}

// A buffer no larger than what a whole small input needs.
std::size_t pieceFor(std::size_t inputSize)
{
    // 100 bytes of input get the minimum of 4096, 10000 get 40000, and from 65536 on the size
    // stays at kZlibPieceSize.
    return std::clamp<std::size_t>(inputSize * 4, 4096, kZlibPieceSize);
}

} // namespace

// The sink holds a reference to `out`, which must outlive it.
ZSink appendingTo(std::vector<std::uint8_t>& out)
{
    return [&out](const std::uint8_t* bytes, std::size_t length) {
        out.insert(out.end(), bytes, bytes + length);
        return true;
    };
}

ZSink appendingTo(std::string& out)
{
    return [&out](const std::uint8_t* bytes, std::size_t length) {
        out.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    };
}

// make_unique zeroes the z_stream, which gives zlib its default allocators and no input, as
// inflateInit2 requires. The piece size is capped because avail_out is a 32-bit count.
Inflater::Inflater(Header header, std::uint64_t limit, std::size_t pieceSize)
    : stream_(std::make_unique<z_stream>()), pieceSize_(std::min<std::size_t>(pieceSize, UINT_MAX)), limit_(limit)
{
    // 15 window bits, plus 16 for gzip alone or 32 for either header.
    code_ = inflateInit2(stream_.get(), header == Header::Gzip ? 15 + 16 : 15 + 32);
    ready_ = code_ == Z_OK;
}

Inflater::~Inflater()
{
    end();
}

int Inflater::end()
{
    return endZlib(ready_, *stream_, inflateEnd);
}

ZStatus Inflater::inflate(std::span<const std::uint8_t> bytes, const ZSink& sink)
{
    // Checked before ready_, so an ended stream goes on answering Ended after end(), with all the
    // new bytes counted as unused.
    if (ended_) {
        unused_ = bytes.size();
        return ZStatus::Ended;
    }
    if (!ready_)
        return ZStatus::Failed;
    if (!piece_)
        piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize_);
    z_stream& z = *stream_;
    std::size_t fed = 0;
    for (;;) {
        feedZlib(z, bytes, fed);
        z.next_out = piece_.get();
        z.avail_out = static_cast<uInt>(pieceSize_);
        const int status = ::inflate(&z, Z_NO_FLUSH);
        // total_out counts over all calls, and the test comes before the sink, so the piece that
        // crosses the limit is withheld. With a limit of 1000, a stream of exactly 1000 bytes
        // passes.
        if (z.total_out > limit_)
            return ZStatus::TooLarge;
        const std::size_t produced = pieceSize_ - z.avail_out;
        // Output is handed on before the status is judged, so bytes decoded ahead of a fault still
        // reach the sink.
        if (produced > 0 && !sink(piece_.get(), produced))
            return ZStatus::SinkRefused;
        if (status == Z_STREAM_END) {
            ended_ = true;
            // Adds what zlib left of the current piece to what was not yet fed: if 120 bytes came
            // in and the stream ended after 100, this is 20.
            unused_ = z.avail_in + (bytes.size() - fed);
            z.avail_in = 0;
            return ZStatus::Ended;
        }
        const bool allTaken = z.avail_in == 0 && fed == bytes.size();
        // No progress with every byte taken: the stream wants more input.
        if (status == Z_BUF_ERROR && allTaken)
            return ZStatus::Ok;
        // Z_NEED_DICT fails here too, as no preset dictionary is ever supplied.
        if (status != Z_OK) {
            code_ = status;
            return ZStatus::Failed;
        }
        // A full buffer may mean that zlib still holds output, so the loop runs again even with no
        // input left. If nothing was pending, that round gives Z_BUF_ERROR and ends above with Ok.
        if (allTaken && z.avail_out != 0)
            return ZStatus::Ok;
    }
}

Deflater::Deflater(std::size_t pieceSize)
    : stream_(std::make_unique<z_stream>()), pieceSize_(std::min<std::size_t>(pieceSize, UINT_MAX))
{
    constexpr int kGzipWindowBits = 15 + 16;
    constexpr int kMemoryLevel = 8;
    code_ = deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY);
    ready_ = code_ == Z_OK;
}

Deflater::~Deflater()
{
    end();
}

int Deflater::end()
{
    return endZlib(ready_, *stream_, deflateEnd);
}

ZStatus Deflater::deflate(std::span<const std::uint8_t> bytes, bool finish, const ZSink& sink)
{
    if (!ready_)
        return ZStatus::Failed;
    if (!piece_)
        piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize_);
    z_stream& z = *stream_;
    std::size_t fed = 0;
    for (;;) {
        feedZlib(z, bytes, fed);
        const bool allFed = fed == bytes.size();
        // Z_FINISH waits until the last piece is fed; given earlier, it would close the stream
        // before the rest of the input. From then on it is repeated until Z_STREAM_END, as zlib
        // demands.
        const int flush = finish && allFed ? Z_FINISH : Z_NO_FLUSH;
        z.next_out = piece_.get();
        z.avail_out = static_cast<uInt>(pieceSize_);
        const int status = ::deflate(&z, flush);
        const std::size_t produced = pieceSize_ - z.avail_out;
        if (produced > 0 && !sink(piece_.get(), produced))
            return ZStatus::SinkRefused;
        if (status == Z_STREAM_END)
            return ZStatus::Ended;
        // Z_BUF_ERROR only says no progress was possible: with room left and
        // nothing to take, nothing more is due now.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            code_ = status;
            return ZStatus::Failed;
        }
        // Ok does not mean that all output is out: zlib may keep bytes back until a later call,
        // and only `finish` brings out the last of them.
        if (flush != Z_FINISH && allFed && z.avail_in == 0 && z.avail_out != 0)
            return ZStatus::Ok;
        // Reached when finishing makes no progress despite free room; another round would change
        // nothing, so the loop ends here.
        if (status == Z_BUF_ERROR && z.avail_out != 0) {
            code_ = status;
            return ZStatus::Failed;
        }
    }
}

// Pieces go to the sink as they are decoded, so on any result but Done the sink may already hold
// part of the output.
InflateResult inflateData(std::span<const std::uint8_t> data, const ZSink& sink, const InflateRules& rules)
{
    Inflater inflater(rules.header, rules.limit, pieceFor(data.size()));
    switch (inflater.inflate(data, sink)) {
    case ZStatus::Ended:
        return rules.bytesAfterEnd || inflater.unusedInput() == 0 ? InflateResult::Done : InflateResult::BytesAfterEnd;
    // Ok means that zlib still wants input, but `data` was to hold the whole stream. Empty data
    // ends here as well.
    case ZStatus::Ok: return InflateResult::Truncated;
    case ZStatus::TooLarge: return InflateResult::TooLarge;
    case ZStatus::SinkRefused: return InflateResult::SinkRefused;
    case ZStatus::Failed: break;
    }
    return InflateResult::Corrupt;
}

bool deflateData(std::span<const std::uint8_t> data, const ZSink& sink)
{
    Deflater deflater(pieceFor(data.size()));
    // Everything goes in with one finishing call, so only Ended means a complete stream. Empty
    // data also yields a full gzip stream, header and trailer included.
    return deflater.deflate(data, true, sink) == ZStatus::Ended;
}

} // namespace tov::fd
