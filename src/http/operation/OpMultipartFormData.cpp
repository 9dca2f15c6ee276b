// Multipart bodies: parts collected, a boundary no part contains, the body
// written to a private temporary file handed over as the body stream.
#include "http/operation/OpMultipartFormData.h"

#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/Log.h"
#include "foundation/MimeType.h"
#include "foundation/OutputStream.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "http/operation/OpURLConnectionOperation.h"
#include "network/URLError.h"
#include "security/Digest.h"
#include "security/Random.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace tov {

namespace opmultipart_detail {

// Builds one multipart body in two stages. The append methods queue boundary markers and raw bytes
// in segments_, and nothing reaches the disk until requestByFinalizingMultipartFormData() picks a
// boundary, writes the segments in order through write() and counts their length. The constructor
// already opens the temporary file, so a failure there sits in writeError_, turns later writes
// into no-ops and surfaces as a failing upload. Finalizing comes last: it empties the segments,
// closes the output stream and passes ownership of the file to the returned request.
constexpr std::string_view kCRLF = "\r\n";

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fresh 0600 file in the uploads folder; empty when none could be made.
std::filesystem::path makeTemporaryFile()
{
    std::filesystem::path directory = fd::temporaryDirectory() / "com.ferrowind.uploads";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        fd::logWarning("Failed to create multipary temporary file directory at %s", directory.c_str());
        return {};
    }
    // mkstemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and afterwards it holds the real path that is returned.
    std::string pattern = (directory / "body-XXXXXX").string();
    int fd = ::mkstemp(pattern.data()); // mode 0600
    // The descriptor only proves the file was created. It is closed again because the output
    // stream opens the file by its path.
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

// The bytes are unsigned and the needle is char, so they compare equal only for ASCII needles
// where char is signed. Both kinds of boundary used here are ASCII.
bool contains(const std::vector<std::uint8_t>& bytes, std::string_view needle)
{
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

} // namespace opmultipart_detail

OpMultipartFormData::OpMultipartFormData(net::URLRequest request, fd::StringEncoding encoding)
    : request_(std::move(request)), encoding_(encoding), temporaryFilePath_(opmultipart_detail::makeTemporaryFile())
{
    // outputStream_ stays null on this path. Setting writeError_ is what keeps write() from ever
    // touching it.
    if (temporaryFilePath_.empty()) {
        writeError_ = fd::posixError(errno, "create a temporary file in", fd::temporaryDirectory());
        return;
    }
    outputStream_ = fd::OutputStream::outputStreamToFileAtPath(temporaryFilePath_, fd::FileWriteMode::Truncate);
    outputStream_->open();
}

OpMultipartFormData::~OpMultipartFormData()
{
    if (outputStream_)
        outputStream_->close();
    // A finalize without any bytes does not set handedOver_, so the unused file is removed here.
    if (!handedOver_)
        discardFile();
}

void OpMultipartFormData::discardFile()
{
    if (temporaryFilePath_.empty())
        return;
    // The error code overload does not throw, which matters because the destructor calls this.
    std::error_code ignored;
    std::filesystem::remove(temporaryFilePath_, ignored);
}

void OpMultipartFormData::appendData(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    bytesAppended_ += data.size();
    // Adjacent bytes are merged into one segment. chooseBoundary() searches segment by segment, so
    // a boundary text split over two calls, such as "Bound" and "ary+...", would otherwise go
    // unseen.
    if (!segments_.empty() && segments_.back().kind == SegmentKind::Bytes) {
        segments_.back().bytes.insert(segments_.back().bytes.end(), data.begin(), data.end());
        return;
    }
    segments_.push_back({SegmentKind::Bytes, {data.begin(), data.end()}});
}

void OpMultipartFormData::appendString(std::string_view text)
{
    // Header text is converted to the form's encoding before it is queued. If the conversion
    // yields nothing, nothing is appended.
    auto bytes = fd::bytesFromString(text, encoding_);
    if (bytes)
        appendData(opmultipart_detail::bytesOf(*bytes));
}

// The boundary's length is not known yet; only whether it opens the body.
void OpMultipartFormData::appendBoundary()
{
    SegmentKind kind = bytesAppended_ == 0 ? SegmentKind::InitialBoundary : SegmentKind::EncapsulationBoundary;
    segments_.push_back({kind, {}});
    // The marker counts as one byte, not its real length, so that the next boundary is an
    // encapsulation boundary even if the first part were empty. bytesAppended_ is therefore not
    // the body length; finalizing counts that separately.
    bytesAppended_ += 1;
}

// Queues boundary, header lines, an empty line and the body, in that order. Header names and
// values go out as given; the form-data and file-data callers escape what they put in them.
void OpMultipartFormData::appendPartWithHeaders(const net::HTTPHeaderFields& headers,
                                                std::span<const std::uint8_t> body)
{
    appendBoundary();
    for (const auto& [name, value] : headers)
        appendString(name + ": " + value + std::string(opmultipart_detail::kCRLF));
    appendString(opmultipart_detail::kCRLF);
    appendData(body);
}

void OpMultipartFormData::appendPartWithFormData(std::span<const std::uint8_t> data, std::string_view name)
{
    appendPartWithHeaders(
        {{"Content-Disposition", "form-data; name=\"" + fd::text::escapeQuotedParameterName(name) + "\""}}, data);
}

void OpMultipartFormData::appendPartWithFileData(std::span<const std::uint8_t> data, std::string_view name,
                                                 std::string_view fileName, std::string_view mimeType)
{
    appendPartWithHeaders(
        {{"Content-Disposition", "form-data; name=\"" + fd::text::escapeQuotedParameterName(name) + "\"; filename=\"" +
                                     fd::text::escapeQuotedParameterName(fileName) + "\""},
         {"Content-Type", fd::text::escapeQuotedParameterName(mimeType)}},
        data);
}

fd::ErrorOr<void> OpMultipartFormData::appendPartWithFileURL(std::string_view url, std::string_view name)
{
    auto parsed = fd::URL::parse(url);
    if (!parsed || !fd::text::caseInsensitiveEquals(parsed->scheme(), "file")) {
        return fd::Error(
            kOpNetworkingErrorDomain, -1000,
            fd::Value::dictionary({{"NSErrorFailingURLKey", fd::Value(std::string(url))},
                                   {fd::kLocalizedFailureReasonErrorKey, fd::Value("Expected URL to be a file URL")}}));
    }
    auto path = fd::text::percentUnescape(parsed->path());
    std::ifstream in;
    if (path)
        in.open(*path, std::ios::binary);
    if (!in)
        return net::urlError(net::URLErrorCode::FileDoesNotExist, url);
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The name comes from the unescaped path: "/tmp/a.png" has its last slash at index 4, so the
    // name starts at 5 and is "a.png". Without a slash, rfind gives npos, npos + 1 wraps to 0 and
    // the whole path is the name.
    std::string fileName = path->substr(path->rfind('/') + 1);
    std::string type = fd::mimeTypeForPathExtension(parsed->pathExtension()).value_or("application/octet-stream");
    appendPartWithFileData(data, name, fileName, type);
    return {};
}

std::string OpMultipartFormData::chooseBoundary() const
{
    // Header lines are byte segments too, so a boundary text inside a file name also rules that
    // boundary out.
    auto absent = [this](std::string_view boundary) {
        return std::none_of(segments_.begin(), segments_.end(),
                            [boundary](const Segment& s) { return opmultipart_detail::contains(s.bytes, boundary); });
    };
    if (absent(kOpMultipartFormBoundary))
        return std::string(kOpMultipartFormBoundary);
    // Loops until the random source delivers and the candidate is absent from the parts, so it
    // returns no boundary that would cut a part short.
    for (;;) {
        std::array<std::uint8_t, 12> random{};
        if (!sec::randomBytes(random))
            continue;
        std::string boundary = "Boundary+" + sec::toHex(random);
        if (absent(boundary))
            return boundary;
    }
}

bool OpMultipartFormData::write(std::string_view bytes)
{
    // After the first error nothing more is written and that error is kept. The check also guards
    // the null stream left by a failed constructor.
    if (writeError_ || bytes.empty())
        return !writeError_;
    // A short write counts as a failure, with EIO as the reason if the stream names none.
    if (outputStream_->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ==
        static_cast<long>(bytes.size()))
        return true;
    writeError_ =
        outputStream_->streamError().value_or(fd::posixError(EIO, "write the multipart body to", temporaryFilePath_));
    return false;
}

net::URLRequest OpMultipartFormData::requestByFinalizingMultipartFormData()
{
    if (bytesAppended_ == 0) {
        if (outputStream_)
            outputStream_->close();
        return request_;
    }
    boundary_ = chooseBoundary();
    std::string dashes = "--" + boundary_;
    std::uint64_t length = 0;
    // The length grows even when the write fails, so Content-Length states the full body in either
    // case.
    auto put = [&](std::string_view bytes) {
        length += bytes.size();
        return write(bytes);
    };
    for (const Segment& segment : segments_) {
        switch (segment.kind) {
        case SegmentKind::InitialBoundary: put(dashes + std::string(opmultipart_detail::kCRLF)); break;
        case SegmentKind::EncapsulationBoundary:
            // The leading CRLF ends the previous part and belongs to the delimiter, not to that
            // part's data.
            put(std::string(opmultipart_detail::kCRLF) + dashes + std::string(opmultipart_detail::kCRLF));
            break;
        case SegmentKind::Bytes:
            put({reinterpret_cast<const char*>(segment.bytes.data()), segment.bytes.size()});
            break;
        }
    }
    // The closing delimiter has two more dashes. With the usual 26-character boundary the opening
    // line takes 30 bytes and this one 34, so a UTF-8 field "a" with value "1" (42 header bytes, 2
    // for the empty line, 1 of data) gives a length of 109.
    put(std::string(opmultipart_detail::kCRLF) + dashes + "--" + std::string(opmultipart_detail::kCRLF));
    segments_.clear();
    if (outputStream_)
        outputStream_->close();

    request_.setValue("multipart/form-data; boundary=" + boundary_, "Content-Type");
    request_.setValue(std::to_string(length), "Content-Length");
    // A body that was not written whole is no body: the stream's file is
    // gone, so the upload fails instead of sending a short form.
    if (writeError_)
        discardFile();
    request_.setHTTPBodyStream(
        fd::InputStream::inputStreamWithFileAtPath(temporaryFilePath_, fd::FileDisposal::RemoveWithStream));
    // From here the body stream removes the file, so the destructor must leave it alone.
    handedOver_ = true;
    // The stream (and with it the file) lives as long as the caller's request.
    net::URLRequest finished = request_;
    request_.setHTTPBodyStream(nullptr);
    return finished;
}

} // namespace tov
