// A multipart/form-data body built part by part for one request. The parts
// are collected first and written, once the boundary is known, to a private
// temporary file (mode 0600) that becomes the request's body stream and is
// removed with that stream. The usual boundary is kept unless some part
// contains it; then a random one that no part contains is used.
//
// Used on one thread at a time.
#pragma once

#include "foundation/Error.h"
#include "foundation/StringEncoding.h"
#include "network/HTTPHeaders.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::fd {
class OutputStream;
}

namespace tov {

inline constexpr std::string_view kOpMultipartFormBoundary = "Boundary+0xAbCdEfGbOuNdArY";

class OpMultipartFormData {
public:
    OpMultipartFormData(net::URLRequest request, fd::StringEncoding encoding);
    // Closes the stream; the file goes too unless it became a request's body.
    ~OpMultipartFormData();
    OpMultipartFormData(const OpMultipartFormData&) = delete;
    OpMultipartFormData& operator=(const OpMultipartFormData&) = delete;

    const net::URLRequest& request() const { return request_; }
    fd::StringEncoding stringEncoding() const { return encoding_; }
    // Empty when no temporary file could be made (the upload then fails).
    const std::filesystem::path& temporaryFilePath() const { return temporaryFilePath_; }
    const fd::Ref<fd::OutputStream>& outputStream() const { return outputStream_; }

    void appendPartWithHeaders(const net::HTTPHeaderFields& headers, std::span<const std::uint8_t> body);
    // Names and file names escape '"', CR and LF (%22, %0D, %0A), so that
    // none can end the quoted text or the header line.
    void appendPartWithFormData(std::span<const std::uint8_t> data, std::string_view name);
    void appendPartWithFileData(std::span<const std::uint8_t> data, std::string_view name, std::string_view fileName,
                                std::string_view mimeType);
    // A "file:" URL's bytes with its file name and the type of its extension;
    // an error (-1000 of the library's domain) for any other URL, the loading
    // error for a file that cannot be read.
    fd::ErrorOr<void> appendPartWithFileURL(std::string_view url, std::string_view name);
    // Raw bytes between parts; empty data is ignored.
    void appendData(std::span<const std::uint8_t> data);
    void appendString(std::string_view text);

    // With any bytes appended: the body written, "Content-Type" and
    // "Content-Length" set and the file as the body stream. A failed write
    // leaves a body stream that fails the upload. Without bytes the request
    // is returned as it came.
    net::URLRequest requestByFinalizingMultipartFormData();

    // The boundary the body was written with; empty before it is written.
    const std::string& boundary() const { return boundary_; }
    // Why writing the file failed, if it did.
    const std::optional<fd::Error>& writeError() const { return writeError_; }

private:
    enum class SegmentKind { Bytes, InitialBoundary, EncapsulationBoundary };
    struct Segment {
        SegmentKind kind;
        std::vector<std::uint8_t> bytes;
    };

    void appendBoundary();
    std::string chooseBoundary() const;
    bool write(std::string_view bytes);
    void discardFile();

    net::URLRequest request_;
    fd::StringEncoding encoding_;
    std::filesystem::path temporaryFilePath_;
    fd::Ref<fd::OutputStream> outputStream_;
    std::vector<Segment> segments_;
    std::uint64_t bytesAppended_ = 0;
    std::string boundary_;
    std::optional<fd::Error> writeError_;
    bool handedOver_ = false;
};

} // namespace tov
