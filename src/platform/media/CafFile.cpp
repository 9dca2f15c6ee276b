// CAF reading and writing for linear PCM.
#include "media/CafFile.h"

#include "foundation/FileUtil.h"
#include "media/ByteOrder.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace tov::media {

namespace {

// Builds, parses and incrementally writes CAF files. One header builder, cafHead(), serves both
// writeCaf(), which knows the length up front, and CafWriter, which does not. The writer goes
// through open(), any number of append() calls and finish(), which seeks back to overwrite the
// data chunk's size. That seek relies on the fixed header layout, so the offsets here and the
// fields cafHead() emits must change together.
constexpr std::size_t kCafDescSize = 32;
// Where the data chunk starts: file header, desc chunk, free chunk of 4 bytes.
constexpr std::size_t kCafFreeSize = 4;
// Adds up to 68: the 8-byte file header, two 12-byte chunk headers and their bodies of 32 and 4
// bytes. The data chunk's type is at 68 and its size at 72.
constexpr std::size_t kCafDataHeaderAt = 8 + 12 + kCafDescSize + 12 + kCafFreeSize;
constexpr std::uint64_t kCafUnknownSize = ~std::uint64_t(0);

fd::Error cafError(std::string_view what)
{
    return fd::Error::withDescription(kMediaErrorDomain, 1, what);
}

std::string cafHead(std::uint64_t dataBytes)
{
    std::string out = "caff";
    bytes::appendBE(out, 1, 2);
    bytes::appendBE(out, 0, 2);
    out += "desc";
    bytes::appendBE(out, kCafDescSize, 8);
    bytes::appendBE(out, std::bit_cast<std::uint64_t>(kSampleRate), 8);
    out += "lpcm";
    bytes::appendBE(out, 2, 4); // integer, little-endian
    bytes::appendBE(out, 2, 4);
    bytes::appendBE(out, 1, 4);
    bytes::appendBE(out, kChannels, 4);
    bytes::appendBE(out, kBitsPerSample, 4);
    out += "free";
    bytes::appendBE(out, kCafFreeSize, 8);
    out.append(kCafFreeSize, '\0');
    out += "data";
    // The 4 extra bytes are the edit count, so 320 bytes of audio give a size of 324. The unknown
    // marker goes through as it is, since adding 4 would wrap it to 3.
    bytes::appendBE(out, dataBytes == kCafUnknownSize ? kCafUnknownSize : dataBytes + 4, 8);
    bytes::appendBE(out, 0, 4); // edit count
    return out;
}

} // namespace

Samples samplesFromLE16(std::string_view in)
{
    // Rounds down, so an odd last byte is dropped.
    Samples out(in.size() / 2);
    // The unsigned casts keep a low byte of 0x80 or more from sign-extending over the high byte.
    // Bytes 34 12 become 0x1234.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(in[2 * i]) |
                                           (static_cast<unsigned char>(in[2 * i + 1]) << 8));
    return out;
}

std::string le16FromSamples(std::span<const std::int16_t> samples)
{
    std::string out;
    out.reserve(samples.size() * 2);
    for (auto s : samples)
        bytes::appendLE(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

fd::ErrorOr<CafAudio> readCaf(std::string_view in)
{
    if (in.size() < 8 || in.substr(0, 4) != "caff")
        return cafError("not a CAF file");
    CafAudio audio;
    bool haveDesc = false;
    bool haveData = false;
    std::size_t at = 8;
    while (at < in.size()) {
        // A successful read proves that the whole 12-byte chunk header is there, so body cannot
        // pass the end and the subtractions below cannot wrap.
        auto size = bytes::readBE(in, at + 4, 8);
        if (!size)
            return cafError("CAF chunk header cut short");
        std::string_view type = in.substr(at, 4);
        std::size_t body = at + 12;
        std::uint64_t length = *size;
        if (length == kCafUnknownSize && type == "data")
            length = in.size() - body;
        // Checked before the position moves on, so adding length cannot overflow. Each pass
        // advances by at least 12 bytes, which ends the loop.
        if (length > in.size() - body)
            return cafError("CAF chunk runs past the end");
        if (type == "desc") {
            // The last field read below ends at byte 32 of the body, so after this check none of
            // the unchecked dereferences can be empty.
            if (length < kCafDescSize)
                return cafError("CAF description too short");
            auto& d = audio.description;
            d.sampleRate = std::bit_cast<double>(*bytes::readBE(in, body, 8));
            d.formatID = static_cast<std::uint32_t>(*bytes::readBE(in, body + 8, 4));
            d.formatFlags = static_cast<std::uint32_t>(*bytes::readBE(in, body + 12, 4));
            d.bytesPerPacket = static_cast<std::uint32_t>(*bytes::readBE(in, body + 16, 4));
            d.framesPerPacket = static_cast<std::uint32_t>(*bytes::readBE(in, body + 20, 4));
            d.channelsPerFrame = static_cast<std::uint32_t>(*bytes::readBE(in, body + 24, 4));
            d.bitsPerChannel = static_cast<std::uint32_t>(*bytes::readBE(in, body + 28, 4));
            haveDesc = true;
        } else if (type == "data") {
            if (length < 4)
                return cafError("CAF data chunk without edit count");
            audio.data.assign(in.substr(body + 4, static_cast<std::size_t>(length - 4)));
            haveData = true;
        }
        at = body + static_cast<std::size_t>(length);
    }
    if (!haveDesc || !haveData)
        return cafError("CAF file without description or data");
    return audio;
}

std::string writeCaf(std::span<const std::int16_t> samples)
{
    std::string out = cafHead(samples.size() * 2);
    out += le16FromSamples(samples);
    return out;
}

CafWriter::~CafWriter()
{
    if (file_)
        (void)finish();
}

fd::ErrorOr<void> CafWriter::open(const std::filesystem::path& path)
{
    // Opening again closes the previous file with its size filled in, rather than leaking the
    // handle.
    if (file_)
        (void)finish();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return fd::posixError(errno, "create", path);
    path_ = path;
    samples_ = 0;
    std::string head = cafHead(kCafUnknownSize);
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size())
        return fd::posixError(errno, "write", path_);
    // Hands the header to the system at once, so a crash before the first append still leaves a
    // file that parses.
    std::fflush(file_);
    return {};
}

fd::ErrorOr<void> CafWriter::append(std::span<const std::int16_t> samples)
{
    if (!file_)
        return cafError("CAF writer not open");
    std::string body = le16FromSamples(samples);
    if (std::fwrite(body.data(), 1, body.size(), file_) != body.size())
        return fd::posixError(errno, "write", path_);
    std::fflush(file_);
    // Counted only after a full write, so the size finish() stores leaves out a block that failed
    // part way.
    samples_ += samples.size();
    return {};
}

// Does nothing when no file is open, so repeated calls are harmless. The sample count is kept
// until the next open(), so the recorded length can still be asked for afterwards.
fd::ErrorOr<void> CafWriter::finish()
{
    if (!file_)
        return {};
    std::string size;
    // Two bytes per sample plus the edit count: 100 samples give 204.
    bytes::appendBE(size, samples_ * 2 + 4, 8);
    bool ok = std::fseek(file_, static_cast<long>(kCafDataHeaderAt + 4), SEEK_SET) == 0 &&
              std::fwrite(size.data(), 1, size.size(), file_) == size.size();
    int err = errno;
    // fclose comes first in the condition so that the file is closed even when the seek or write
    // failed.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok)
        return fd::posixError(err, "finish", path_);
    return {};
}

} // namespace tov::media
