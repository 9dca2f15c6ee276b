// Base64 and gzip helpers of the in-place XML reader. Bytes travel in
// std::string; nullopt stands for a failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

// Inflating stops with a failure once the output would grow past this, so a
// small hostile file cannot expand into gigabytes.
inline constexpr std::size_t kInPlaceXMLInflateLimit = std::size_t(64) << 20;

class InPlaceXML_Compression {
public:
    InPlaceXML_Compression() = delete;

    // The file's bytes, inflated when its extension is "gz".
    static std::optional<std::string> dataWithUncompressedContentsOfFile(const std::string& path);

    // RFC 4648 with "=" padding. Decoding ignores bytes outside the alphabet
    // and stops at the first "=".
    static std::string dataWithBase64EncodedString(std::string_view text);
    static std::string base64Encoding(std::string_view data);
    // A line break after each group of four characters that fills a line (0: no breaks).
    static std::string base64EncodingWithLineLength(std::string_view data, std::size_t lineLength);

    // gzip format; empty data is answered unchanged.
    static std::optional<std::string> gzipDeflate(std::string_view data);
    // gzip or zlib format, detected; nullopt for bad or truncated data or
    // output beyond limit.
    static std::optional<std::string> gzipInflate(std::string_view data, std::size_t limit = kInPlaceXMLInflateLimit);
};

} // namespace tov
