// Base64 and gzip (the foundation's deflate and inflate) for the in-place XML reader.
#include "support/xml/InPlaceXML_Compression.h"

#include "foundation/FileUtil.h"
#include "foundation/Zlib.h"

#include <array>
#include <filesystem>

namespace tov {

namespace {

// Decodes and encodes Base64 and reads files that may be gzipped. Both Base64 directions share one
// alphabet: the encoder indexes it, the decoder uses a reverse table built from it at compile
// time. The file and gzip functions answer nullopt on failure, whereas Base64 decoding has no
// failure result and passes over characters it does not know.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each alphabet character to its 6-bit value and every other byte to -1. The loop stops at 64
// to leave out the literal's closing NUL.
constexpr std::array<signed char, 256> decodingTable()
{
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kDecoding = decodingTable();

std::span<const std::uint8_t> bytesOfText(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<std::string> InPlaceXML_Compression::dataWithUncompressedContentsOfFile(const std::string& path)
{
    auto bytes = fd::readFile(path);
    if (!bytes)
        return std::nullopt;
    // Only the last extension counts, compared exactly: "menu.xml.gz" is inflated, "menu.GZ" is
    // answered as read.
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
        // Skipped characters do not count towards a group of four, so line breaks may fall
        // anywhere.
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
    // Two left-over characters carry one byte, three carry two: "TWE=" leaves 18 bits, of which
    // the lowest two are dropped, giving "Ma". A single left-over character is dropped.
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
        // Breaks fall only between groups, so a lineLength of 10 gives lines of 12. A last line
        // that fills up also ends with a newline.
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
    std::string out;
    if (!fd::deflateData(bytesOfText(data), fd::appendingTo(out)))
        return std::nullopt;
    return out;
}

std::optional<std::string> InPlaceXML_Compression::gzipInflate(std::string_view data, std::size_t limit)
{
    if (data.empty())
        return std::string();
    std::string out;
    // Partial output is thrown away unless inflating ran to Done.
    if (fd::inflateData(bytesOfText(data), fd::appendingTo(out), {.limit = limit}) != fd::InflateResult::Done)
        return std::nullopt;
    return out;
}

} // namespace tov
