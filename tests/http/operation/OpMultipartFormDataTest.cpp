// Multipart bodies: the bytes of one and two parts, a boundary that no part
// contains, escaped names, file URLs, the private temporary file that goes
// with the body stream, and a write that fails the upload.
#include "http/operation/OpMultipartFormData.h"
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "http/operation/OpURLConnectionOperation.h"
#include "network/URLError.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tov;

namespace opmultipart_test {

// A view, not a copy: the text has to outlive every use of the span. A literal passed here ends at
// its first zero byte.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole body stream; nullopt when it cannot be read.
std::optional<std::string> body(const net::URLRequest& request)
{
    // A missing stream and a failed read both give nullopt, so a test that must tell them apart
    // checks the stream itself first.
    auto stream = request.httpBodyStream();
    if (!stream)
        return std::nullopt;
    stream->open();
    std::string out;
    std::uint8_t buffer[4096];
    for (;;) {
        // A negative count is an error and zero is the end. On an error the bytes read so far are
        // dropped, so a partial body is never taken for a whole one.
        long n = stream->read(buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
}

// Nothing is sent to this address: the tests read the finished request's headers and body stream
// directly.
net::URLRequest newRequest()
{
    net::URLRequest request("http://127.0.0.1:1/upload");
    request.setHTTPMethod("POST");
    return request;
}

} // namespace opmultipart_test

using opmultipart_test::bytes;

TEST(OpMultipartFormData, BodiesByteForByte)
{
    // The default boundary with its two leading dashes, as it stands in the body. The header value
    // further down names it without them.
    const std::string b = "--Boundary+0xAbCdEfGbOuNdArY";
    struct Case {
        std::string name;
        std::function<void(OpMultipartFormData&)> build;
        std::string expected;
    };
    // A boundary that opens the body has no line end before it, later ones follow a CRLF, and the
    // last one ends in two more dashes and a CRLF. In names, a quote becomes %22 and CR LF becomes
    // %0D%0A, so a name can neither close its quotes nor begin a new header line.
    const Case cases[] = {
        {"one form part", [](OpMultipartFormData& f) { f.appendPartWithFormData(bytes("1"), "a"); },
         b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + b + "--\r\n"},
        {"two parts",
         [](OpMultipartFormData& f) {
             f.appendPartWithFormData(bytes("hello"), "text");
             // The hex escape stops at P, which is not a hex digit, so this is the byte 0x89
             // followed by "PNG".
             f.appendPartWithFileData(bytes("\x89PNG"), "photo", "p.png", "image/png");
         },
         b + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n" + b +
             "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.png\"\r\nContent-Type: "
             "image/png\r\n\r\n\x89PNG\r\n" +
             b + "--\r\n"},
        {"raw bytes first make the first part's boundary an encapsulation",
         [](OpMultipartFormData& f) {
             // With bytes already in the body, the first part's boundary needs a CRLF in front of
             // it, or it would run on from "preamble" and not start a line.
             f.appendString("preamble");
             f.appendPartWithHeaders({{"X-One", "1"}, {"X-Two", "2"}}, bytes("v"));
         },
         "preamble\r\n" + b + "\r\nX-One: 1\r\nX-Two: 2\r\n\r\nv\r\n" + b + "--\r\n"},
        {"names escape quotes and line ends",
         [](OpMultipartFormData& f) { f.appendPartWithFileData(bytes("x"), "a\"b\r\nc", "f\".txt", "text/plain"); },
         b +
             "\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"; filename=\"f%22.txt\"\r\nContent-Type: "
             "text/plain\r\n\r\nx\r\n" +
             b + "--\r\n"},
    };
    for (const Case& c : cases) {
        OpMultipartFormData form(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
        c.build(form);
        net::URLRequest request = form.requestByFinalizingMultipartFormData();
        // An unreadable body is nullopt, which equals no string, so it fails here too.
        EXPECT_EQ(opmultipart_test::body(request), c.expected) << c.name;
        EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"),
                  "multipart/form-data; boundary=Boundary+0xAbCdEfGbOuNdArY")
            << c.name;
        // The length covers boundaries and part headers as well as the data: the first row holds
        // one byte of data and comes to 109.
        EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(c.expected.size())) << c.name;
    }
}

TEST(OpMultipartFormData, WithoutPartsThereIsNoBody)
{
    OpMultipartFormData form(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
    // Appending no bytes does not count as content: finalizing leaves the request without a
    // stream, a body or the two headers.
    form.appendData({});
    net::URLRequest request = form.requestByFinalizingMultipartFormData();
    EXPECT_EQ(request.httpBodyStream(), nullptr);
    EXPECT_TRUE(request.httpBody().empty());
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Length"));
}

TEST(OpMultipartFormData, APartHoldingTheBoundaryGetsAnotherOne)
{
    OpMultipartFormData form(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
    // Holds the closing line of the default boundary. Sent under that boundary, the file would
    // appear to end after "before", and the field behind it would be lost.
    std::string tricky = "before\r\n--Boundary+0xAbCdEfGbOuNdArY--\r\nafter";
    form.appendPartWithFileData(bytes(tricky), "file", "t.txt", "text/plain");
    form.appendPartWithFormData(bytes("plain"), "field");
    net::URLRequest request = form.requestByFinalizingMultipartFormData();
    const std::string& boundary = form.boundary();
    EXPECT_NE(boundary, kOpMultipartFormBoundary);
    EXPECT_TRUE(boundary.starts_with("Boundary+")) << boundary;
    // The new boundary must be absent from the file's bytes, not merely differ from the default.
    EXPECT_EQ(tricky.find(boundary), std::string::npos);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + boundary);
    auto sent = opmultipart_test::body(request);
    ASSERT_TRUE(sent);
    const std::string d = "--" + boundary;
    // The file's bytes go out unchanged, default boundary included. Only the delimiters change,
    // and they do so for both parts, although only the first one clashes.
    EXPECT_EQ(*sent, d +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.txt\"\r\nContent-Type: "
                         "text/plain\r\n\r\n" +
                         tricky + "\r\n" + d + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nplain\r\n" +
                         d + "--\r\n");
}

TEST(OpMultipartFormData, FileURLs)
{
    tov::testing::TempDir dir;
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "notes.txt", "line one\n"));
    struct Case {
        std::string url;
        std::string domain; // "" for success
        long code;
    };
    // The two failures differ in domain: a URL that is not a file URL is refused in the
    // operation's own domain, while a missing file gives a URL loading error.
    const Case cases[] = {
        {"file://" + (dir.path() / "notes.txt").string(), "", 0},
        {"http://127.0.0.1:1/notes.txt", kOpNetworkingErrorDomain, -1000},
        {"file://" + (dir.path() / "missing.txt").string(), net::kURLErrorDomain, -1100},
    };
    for (const Case& c : cases) {
        OpMultipartFormData form(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
        auto appended = form.appendPartWithFileURL(c.url, "attachment");
        if (c.domain.empty()) {
            ASSERT_TRUE(appended) << appended.error().localizedDescription();
            auto sent = opmultipart_test::body(form.requestByFinalizingMultipartFormData());
            // Searched for rather than compared whole, as the delimiters are covered above. File
            // name and content type both come from the URL's path, and the file's own newline
            // stays in front of the CRLF that ends the part. An unreadable body counts as empty
            // and fails the search.
            EXPECT_NE(
                sent.value_or("").find("Content-Disposition: form-data; name=\"attachment\"; "
                                       "filename=\"notes.txt\"\r\nContent-Type: text/plain\r\n\r\nline one\n\r\n"),
                std::string::npos);
            continue;
        }
        ASSERT_FALSE(appended) << c.url;
        EXPECT_EQ(appended.error().domain(), c.domain);
        EXPECT_EQ(appended.error().code(), c.code);
        if (c.code == -1000) {
            EXPECT_EQ(appended.error().userInfo()[fd::kLocalizedFailureReasonErrorKey].text(),
                      "Expected URL to be a file URL");
        }
        // A failed append leaves nothing behind, so the form finalizes like one without parts.
        EXPECT_EQ(form.requestByFinalizingMultipartFormData().httpBodyStream(), nullptr);
    }
}

TEST(OpMultipartFormData, EachBodyHasItsOwnPrivateFileRemovedWithTheStream)
{
    tov::testing::TestHome home;
    std::filesystem::path first;
    {
        OpMultipartFormData a(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
        OpMultipartFormData b(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
        // The file exists from construction on, before any part is added.
        ASSERT_FALSE(a.temporaryFilePath().empty());
        EXPECT_NE(a.temporaryFilePath(), b.temporaryFilePath());
        EXPECT_EQ(a.temporaryFilePath().parent_path().filename(), "com.ferrowind.uploads");
        struct stat info {};
        ASSERT_EQ(::stat(a.temporaryFilePath().c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        first = a.temporaryFilePath();
        a.appendPartWithFormData(bytes("v"), "k");
        net::URLRequest request = a.requestByFinalizingMultipartFormData();
        std::filesystem::path unused = b.temporaryFilePath();
        {
            // Copies of a request share the stream. Overwriting the original drops one reference,
            // and the file has to stay until the copy goes as well.
            net::URLRequest copy = request;
            request = net::URLRequest("http://127.0.0.1:1/");
            EXPECT_TRUE(std::filesystem::exists(first)); // the copy's stream still reads it
            EXPECT_TRUE(opmultipart_test::body(copy));
        }
        // The last request holding the stream is gone, though the form itself is still in scope:
        // finalizing passed the file's ownership from the form to the stream.
        EXPECT_FALSE(std::filesystem::exists(first));
        EXPECT_TRUE(std::filesystem::exists(unused));
    }
    // Both forms are destroyed by now. The second was never finalized, so it still owned its file
    // and removed it itself.
    EXPECT_TRUE(std::filesystem::is_empty(first.parent_path())); // an unused form removes its file too
}

TEST(OpMultipartFormData, AFailedWriteFailsTheUploadInsteadOfSendingPartOfIt)
{
    tov::testing::TestHome home;
    OpMultipartFormData form(opmultipart_test::newRequest(), fd::kUTF8StringEncoding);
    // The vector is a temporary that is gone before finalizing, so the form has to keep the bytes
    // itself. At 64 KiB the body is far past the limit set below.
    form.appendPartWithFileData(std::vector<std::uint8_t>(64 * 1024, 'x'), "file", "big.bin",
                                "application/octet-stream");
    // Files may not grow past 4 KiB while the body is written.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with EFBIG instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so it covers just this call, in which the body is
    // written.
    net::URLRequest request = form.requestByFinalizingMultipartFormData();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so the default action never meets the small limit, and before the
    // assertions, because a failing ASSERT leaves the function at once.
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(form.writeError());
    EXPECT_EQ(form.writeError()->code(), EFBIG);
    // Needed ahead of the next check: body() also gives nullopt when there is no stream, and here
    // the stream must exist and fail when read.
    ASSERT_NE(request.httpBodyStream(), nullptr);
    EXPECT_EQ(opmultipart_test::body(request), std::nullopt); // the load reads an error, not a short body
    // The cut-off file is already gone while the form and the request are both still alive.
    EXPECT_FALSE(std::filesystem::exists(form.temporaryFilePath()));
}
