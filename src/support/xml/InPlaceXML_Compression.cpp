// Base64 and gzip over zlib for the in-place XML reader.
#include "support/xml/InPlaceXML_Compression.h"

#include "foundation/FileUtil.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

namespace tov {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> decodingTable()
{
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kDecoding = decodingTable();

// zlib counts in 32-bit units: feed and drain it in pieces no larger than this.
constexpr std::size_t kPiece = UINT_MAX;

// Hands zlib the next piece of data once it has used up the last one.
void feed(z_stream& stream, std::string_view data, std::size_t& fed)
{
    if (stream.avail_in != 0 || fed == data.size())
        return;
    std::size_t piece = std::min(kPiece, data.size() - fed);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
}

} // namespace

std::optional<std::string> InPlaceXML_Compression::dataWithUncompressedContentsOfFile(const std::string& path)
{
    auto bytes = fd::readFile(path);
    if (!bytes)
        return std::nullopt;
    if (std::filesystem::path(path).extension() == ".gz")
        return gzipInflate(*bytes);
    return std::move(bytes).value();
}

std::string InPlaceXML_Compression::dataWithBase64EncodedString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int value = kDecoding[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>(bits >> 4);
    } else if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

std::string InPlaceXML_Compression::base64Encoding(std::string_view data)
{
    return base64EncodingWithLineLength(data, 0);
}

std::string InPlaceXML_Compression::base64EncodingWithLineLength(std::string_view data, std::size_t lineLength)
{
    std::string out;
    std::size_t groups = (data.size() + 2) / 3;
    out.reserve(groups * 4 + (lineLength ? groups * 4 / lineLength + 1 : 0));
    std::size_t onLine = 0;
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::size_t left = data.size() - i;
        std::uint32_t n = byte(i) << 16;
        if (left > 1)
            n |= byte(i + 1) << 8;
        if (left > 2)
            n |= byte(i + 2);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[n & 63] : '=';
        onLine += 4;
        if (lineLength && onLine >= lineLength) {
            out += '\n';
            onLine = 0;
        }
    }
    return out;
}

std::optional<std::string> InPlaceXML_Compression::gzipDeflate(std::string_view data)
{
    if (data.empty())
        return std::string();
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    constexpr std::size_t kStep = 16384;
    std::string out;
    std::size_t fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feed(stream, data, fed);
        std::size_t used = out.size() - stream.avail_out;
        if (stream.avail_out == 0) {
            out.resize(out.size() + kStep);
            stream.avail_out = kStep;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        status = deflate(&stream, fed == data.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return std::nullopt;
        }
    }
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

std::optional<std::string> InPlaceXML_Compression::gzipInflate(std::string_view data, std::size_t limit)
{
    if (data.empty())
        return std::string();
    z_stream stream{};
    if (inflateInit2(&stream, 47) != Z_OK)
        return std::nullopt;
    // One byte beyond the limit tells output that is too long from output that just fits.
    std::size_t capacity = limit + 1;
    std::size_t grow = std::max<std::size_t>(data.size() / 2, 1);
    std::string out(std::min(capacity, data.size() + data.size() / 2), '\0');
    std::size_t fed = 0;
    std::size_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feed(stream, data, fed);
        if (produced == out.size()) {
            if (out.size() >= capacity)
                break;
            out.resize(std::min(capacity, out.size() + grow));
        }
        std::size_t room = std::min(kPiece, out.size() - produced);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_SYNC_FLUSH);
        produced += room - stream.avail_out;
        // Z_BUF_ERROR with every byte fed: the data ends before the stream does.
        bool truncated = status == Z_BUF_ERROR && stream.avail_in == 0 && fed == data.size();
        if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) || truncated)
            break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > limit)
        return std::nullopt;
    out.resize(produced);
    return out;
}

} // namespace tov
