// A request that collects named text values and named files or data blocks
// and, when it starts, sends them as an "application/x-www-form-urlencoded"
// body or, once any file is added, a "multipart/form-data" body (streamed
// from a temporary file).
//
// Field and file names have `"`, CR and LF escaped (%22, %0D, %0A) so that
// no name can end its part header early; the boundary is "0xKhTmLbOuNdArY"
// unless some part contains it, and then a random one no part contains.
#pragma once

#include "http/stream/StreamHTTPRequest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tov {

class StreamFormDataRequest : public StreamHTTPRequest {
public:
    inline static constexpr std::string_view kDefaultBoundary = "0xKhTmLbOuNdArY";

    struct PostValue {
        std::string key;
        std::string value;
    };
    struct FileEntry {
        // A file path, or the bytes themselves.
        std::variant<std::filesystem::path, Data> data;
        std::string contentType;
        std::string fileName;
        std::string key;
    };

    static fd::Ref<StreamFormDataRequest> requestWithURL(std::optional<fd::URL> url);
    static fd::Ref<StreamFormDataRequest> requestWithURL(std::string_view urlText);
    explicit StreamFormDataRequest(std::optional<fd::URL> url);

    void addPostValue(std::string_view value, std::string_view key);
    // Removes every value of the key, then adds this one at the end.
    void setPostValue(std::string_view value, std::string_view key);

    // A missing file (or a folder) fails the request with code 6, "No file
    // exists at PATH"; the entry is kept all the same. The file name defaults
    // to the path's last component, the type to the file's MIME type.
    void addFile(const std::filesystem::path& path, std::string_view key);
    void addFile(const std::filesystem::path& path, std::optional<std::string> fileName,
                 std::optional<std::string> contentType, std::string_view key);
    void setFile(const std::filesystem::path& path, std::string_view key);
    void setFile(const std::filesystem::path& path, std::optional<std::string> fileName,
                 std::optional<std::string> contentType, std::string_view key);
    // File name "file" and type "application/octet-stream" unless given.
    void addData(Data data, std::string_view key);
    void addData(Data data, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 std::string_view key);
    void setData(Data data, std::string_view key);
    void setData(Data data, std::optional<std::string> fileName, std::optional<std::string> contentType,
                 std::string_view key);

    const std::vector<PostValue>& postData() const { return postData_; }
    const std::vector<FileEntry>& fileData() const { return fileData_; }
    // 1 URL-encoded, anything else multipart.
    int postFormat() const { return postFormat_; }
    void setPostFormat(int format) { postFormat_ = format; }
    fd::StringEncoding stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(fd::StringEncoding encoding) { stringEncoding_ = encoding; }
    // The multipart boundary the body was (or will be) built with.
    const std::string& boundary() const { return boundary_; }

    void buildPostBody() override;
    fd::Ref<StreamHTTPRequest> copy() const override;

    // Every byte but letters, digits, "-", "." and "_" percent-escaped, in
    // the request's encoding; "" when the text cannot be converted.
    std::string encodeURL(std::string_view text) const;

private:
    void buildURLEncodedPostBody();
    void buildMultipartFormDataPostBody();
    void appendPostString(std::string_view text);
    std::string chooseBoundary() const;

    std::vector<PostValue> postData_;
    std::vector<FileEntry> fileData_;
    int postFormat_ = 1;
    fd::StringEncoding stringEncoding_ = fd::kUTF8StringEncoding;
    std::string boundary_{kDefaultBoundary};
};

} // namespace tov
