/*
 * Collects form fields and attachments and turns them into a request body when the body is built.
 * The add and set methods only fill two lists, `postData_` and `fileData_`; nothing is encoded
 * until `buildPostBody` runs, which picks the URL-encoded or the multipart form and then hands
 * over to the base class. Attachments force the multipart form, whose boundary is first checked
 * against the stored fields and attachments. Both builders emit through the base class's append
 * calls in the order of the lists, fields before attachments, so entries must be added before the
 * body is built.
 */
#include "http/stream/StreamFormDataRequest.h"

#include "foundation/Text.h"
#include "security/Random.h"

#include <algorithm>
#include <fstream>

namespace tov {

namespace {

constexpr std::string_view kFormOctetStream = "application/octet-stream";

bool formBytesContain(std::string_view bytes, std::string_view needle)
{
    return bytes.find(needle) != std::string_view::npos;
}

// Reads the file in blocks, keeping the block's tail so a match across two blocks is seen.
bool formFileContains(const std::filesystem::path& path, std::string_view needle)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string window;
    std::vector<char> block(1 << 16);
    // The final short read sets the stream's end state but still delivers bytes, so `gcount` is
    // looked at before the loop tests the stream again.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        window.append(block.data(), got);
        if (formBytesContain(window, needle))
            return true;
        // A match that spans two blocks has at most needle length minus one bytes in the earlier
        // one, so this tail is enough. With a 10-byte needle and a 65536-byte block, 65526 bytes
        // go and 10 stay, which keeps memory use flat for large files.
        if (window.size() > needle.size())
            window.erase(0, window.size() - needle.size());
    }
    return false;
}

} // namespace

fd::Ref<StreamFormDataRequest> StreamFormDataRequest::requestWithURL(std::optional<fd::URL> url)
{
    return fd::make<StreamFormDataRequest>(std::move(url));
}

fd::Ref<StreamFormDataRequest> StreamFormDataRequest::requestWithURL(std::string_view urlText)
{
    return requestWithURL(fd::URL::parse(urlText));
}

StreamFormDataRequest::StreamFormDataRequest(std::optional<fd::URL> url) : StreamHTTPRequest(std::move(url)) {}

void StreamFormDataRequest::addPostValue(std::string_view value, std::string_view key)
{
    postData_.push_back({std::string(key), std::string(value)});
}

// Removes every earlier value of the key and appends the new one at the end, so its position can
// change: a=1, b=2, a=3 with a set to 9 becomes b=2, a=9.
void StreamFormDataRequest::setPostValue(std::string_view value, std::string_view key)
{
    std::erase_if(postData_, [key](const PostValue& v) { return v.key == key; });
    addPostValue(value, key);
}

void StreamFormDataRequest::addFile(const std::filesystem::path& path, std::string_view key)
{
    addFile(path, std::nullopt, std::nullopt, key);
}

void StreamFormDataRequest::addFile(const std::filesystem::path& path, std::optional<std::string> fileName,
                                    std::optional<std::string> contentType, std::string_view key)
{
    // With the error code, a path that cannot be examined does not throw; `exists` answers false
    // and it is reported like a missing file. Directories are refused too.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec))
        failWithError(fd::Error::withDescription(kStreamHTTPRequestErrorDomain,
                                                 kStreamInternalErrorWhileBuildingRequestType,
                                                 "No file exists at " + path.string()));
    // Missing details come from the path: its last component as the file name, and the type found
    // for the file, or the octet-stream type when there is none.
    if (!fileName)
        fileName = path.filename().string();
    if (!contentType)
        contentType = mimeTypeForFileAtPath(path).value_or(std::string(kFormOctetStream));
    fileData_.push_back({path, std::move(*contentType), std::move(*fileName), std::string(key)});
}

void StreamFormDataRequest::setFile(const std::filesystem::path& path, std::string_view key)
{
    setFile(path, std::nullopt, std::nullopt, key);
}

// Drops all entries under the key, whether they came from a path or from memory, since both kinds
// share `fileData_`.
void StreamFormDataRequest::setFile(const std::filesystem::path& path, std::optional<std::string> fileName,
                                    std::optional<std::string> contentType, std::string_view key)
{
    std::erase_if(fileData_, [key](const FileEntry& f) { return f.key == key; });
    addFile(path, std::move(fileName), std::move(contentType), key);
}

void StreamFormDataRequest::addData(Data data, std::string_view key)
{
    addData(std::move(data), std::string("file"), std::nullopt, key);
}

// Unlike a file on disk, bytes in memory get no type lookup: without a given type they are sent as
// octet-stream, and without a name as "file".
void StreamFormDataRequest::addData(Data data, std::optional<std::string> fileName,
                                    std::optional<std::string> contentType, std::string_view key)
{
    fileData_.push_back({std::move(data), contentType.value_or(std::string(kFormOctetStream)),
                         fileName.value_or(std::string("file")), std::string(key)});
}

void StreamFormDataRequest::setData(Data data, std::string_view key)
{
    setData(std::move(data), std::string("file"), std::nullopt, key);
}

void StreamFormDataRequest::setData(Data data, std::optional<std::string> fileName,
                                    std::optional<std::string> contentType, std::string_view key)
{
    std::erase_if(fileData_, [key](const FileEntry& f) { return f.key == key; });
    addData(std::move(data), std::move(fileName), std::move(contentType), key);
}

// Conversion to the request's encoding comes before escaping, so the escapes stand for bytes in
// the charset the header announces. Text that cannot be converted gives an empty string.
std::string StreamFormDataRequest::encodeURL(std::string_view text) const
{
    const auto bytes = fd::bytesFromString(text, stringEncoding_);
    if (!bytes)
        return {};
    return fd::text::percentEscape(*bytes, fd::text::kUrlFormAllowed);
}

void StreamFormDataRequest::appendPostString(std::string_view text)
{
    // Lossy conversion is allowed here, unlike in `encodeURL`, so a character outside the encoding
    // does not by itself cost the whole piece of text.
    const auto bytes = fd::bytesFromString(text, stringEncoding_, fd::LossyConversion::Allow);
    if (bytes)
        appendPostData(Data(bytes->begin(), bytes->end()));
}

void StreamFormDataRequest::buildPostBody()
{
    // The builders append, so a second run would repeat the whole form in the body.
    if (haveBuiltPostBody())
        return;
    if (!postData_.empty() || !fileData_.empty()) {
        // Must come before the builders run, because they start appending body data straight away.
        if (!fileData_.empty())
            setShouldStreamPostDataFromDisk(true);
        if (postFormat_ == 1)
            buildURLEncodedPostBody();
        else
            buildMultipartFormDataPostBody();
    }
    StreamHTTPRequest::buildPostBody();
}

void StreamFormDataRequest::buildURLEncodedPostBody()
{
    // The URL-encoded form has no place for attachments. The format is changed on the object
    // itself, so it stays multipart afterwards.
    if (!fileData_.empty()) {
        postFormat_ = 0;
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=" +
                                         fd::ianaCharSetNameForEncoding(stringEncoding_).value_or("utf-8"));
    std::string body;
    // Keys and values are escaped separately, leaving "=" and "&" as pure delimiters. Fields a=1
    // and b=2 give "a=1&b=2", with no trailing "&".
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        body += encodeURL(postData_[i].key) + "=" + encodeURL(postData_[i].value);
        if (i + 1 < postData_.size())
            body += "&";
    }
    appendPostString(body);
}

// Starts with the default boundary and replaces it for as long as it occurs in a key, value, file
// name, content type or attachment. A boundary inside the content would make the receiver end a
// part too early. Attachments given by path are read from disk for this, once per candidate.
std::string StreamFormDataRequest::chooseBoundary() const
{
    const auto containedAnywhere = [this](const std::string& boundary) {
        for (const auto& v : postData_)
            if (formBytesContain(v.key, boundary) || formBytesContain(v.value, boundary))
                return true;
        for (const auto& f : fileData_) {
            if (formBytesContain(f.key, boundary) || formBytesContain(f.fileName, boundary) ||
                formBytesContain(f.contentType, boundary))
                return true;
            if (const auto* data = std::get_if<Data>(&f.data)) {
                if (formBytesContain(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                     boundary))
                    return true;
            } else if (formFileContains(std::get<std::filesystem::path>(f.data), boundary)) {
                return true;
            }
        }
        return false;
    };
    std::string boundary(kDefaultBoundary);
    while (containedAnywhere(boundary)) {
        std::uint8_t random[16];
        if (!sec::randomBytes(random))
            return std::string(kDefaultBoundary) + std::to_string(boundary.size()); // never loops for ever
        // The empty set allows no byte unescaped, so each of the 16 bytes becomes "%" and two
        // hexadecimal digits. Removing the "%" leaves 32 digits, all valid in a boundary.
        boundary = "0xTovBoundary" + fd::text::percentEscape(std::string_view(reinterpret_cast<const char*>(random),
                                                                              sizeof random),
                                                             fd::text::ByteSet());
        std::erase(boundary, '%');
    }
    return boundary;
}

void StreamFormDataRequest::buildMultipartFormDataPostBody()
{
    boundary_ = chooseBoundary();
    const std::string charset = fd::ianaCharSetNameForEncoding(stringEncoding_).value_or("utf-8");
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + charset + "; boundary=" + boundary_);
    // The leading line break ends the part before it, which is why the very first delimiter is
    // written without one.
    const std::string separator = "\r\n--" + boundary_ + "\r\n";
    appendPostString("--" + boundary_ + "\r\n");
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        appendPostString("Content-Disposition: form-data; name=\"" + fd::text::escapeQuotedParameterName(postData_[i].key) + "\"\r\n\r\n");
        appendPostString(postData_[i].value);
        // A separator is written only when another part follows. With one field and one file, the
        // field is followed by a separator because `fileData_` is not empty, and the file by none,
        // since the closing delimiter comes next.
        if (i + 1 < postData_.size() || !fileData_.empty())
            appendPostString(separator);
    }
    for (std::size_t i = 0; i < fileData_.size(); ++i) {
        // Names are escaped because a raw quote or line break would end the quoted value or the
        // header line early.
        const FileEntry& f = fileData_[i];
        appendPostString("Content-Disposition: form-data; name=\"" + fd::text::escapeQuotedParameterName(f.key) + "\"; filename=\"" +
                         fd::text::escapeQuotedParameterName(f.fileName) + "\"\r\n");
        appendPostString("Content-Type: " + fd::text::escapeQuotedParameterName(f.contentType) + "\r\n\r\n");
        if (const auto* data = std::get_if<Data>(&f.data))
            appendPostData(*data);
        else
            appendPostDataFromFile(std::get<std::filesystem::path>(f.data));
        if (i + 1 < fileData_.size())
            appendPostString(separator);
    }
    appendPostString("\r\n--" + boundary_ + "--\r\n");
}

// Attachments given by path are copied as paths, so both requests read the same file. `boundary_`
// is not carried over, as the multipart builder chooses it anew on each run.
fd::Ref<StreamHTTPRequest> StreamFormDataRequest::copy() const
{
    auto c = fd::make<StreamFormDataRequest>(url());
    copySettingsTo(*c);
    c->postData_ = postData_;
    c->fileData_ = fileData_;
    c->postFormat_ = postFormat_;
    c->stringEncoding_ = stringEncoding_;
    c->setRequestMethod(requestMethod());
    return c;
}

} // namespace tov
