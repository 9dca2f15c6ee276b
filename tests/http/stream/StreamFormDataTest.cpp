// Form bodies, byte for byte, and one multipart upload through nginx to the echo peer.
#include "StreamPeers.h"

#include "foundation/FileUtil.h"
#include "devserver/FormDecoding.h"
#include "http/stream/StreamFormDataRequest.h"
#include "network/HTTPHeaders.h"
#include "security/Digest.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tov::testing {
namespace {

// Builds the body and returns its bytes from wherever the request put them, a file or memory.
// Building also settles the boundary and content type, so tests call this before reading those. An
// unreadable file gives a marker instead of an empty string, which would look like a request
// without a body.
std::string formBody(StreamFormDataRequest& request)
{
    request.buildPostBody();
    if (!request.postBodyFilePath().empty()) {
        auto bytes = fd::readFile(request.postBodyFilePath());
        return bytes ? *bytes : std::string("<unreadable>");
    }
    return request.postBody() ? std::string(request.postBody()->begin(), request.postBody()->end()) : std::string();
}

// Gives an empty string when the header is absent, which is how the test without entries
// recognises that none was set.
std::string formContentType(const StreamFormDataRequest& request)
{
    return net::headerValue(request.requestHeaders(), "Content-Type").value_or("");
}

// Copies by length and not up to a zero byte, so binary parts keep their full size.
StreamHTTPRequest::Data formData(std::string_view text) { return {text.begin(), text.end()}; }

// Checks which bytes are escaped. The table lists name before value, while addPostValue takes the
// value first.
TEST(StreamFormData, URLEncodedBodies)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::string body;
    };
    // A space becomes %20 and not a plus, so "a b" with "x&y" gives a%20b=x%26y. Letters, digits,
    // hyphen, dot and underscore stay as they are, the tilde is escaped, and UTF-8 text is escaped
    // byte by byte.
    const Case cases[] = {
        {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
        {{{"a b", "x&y"}}, "a%20b=x%26y"},
        {{{"k", "~:/?#[]@!$'()*+,;=\"<>%{}|\\^`"}},
         "k=%7E%3A%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%3D%22%3C%3E%25%7B%7D%7C%5C%5E%60"},
        {{{"name", "\xE5\x90\x8D"}}, "name=%E5%90%8D"},
        {{{"safe", "aZ09-._"}}, "safe=aZ09-._"},
    };
    for (const auto& c : cases) {
        auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
        for (const auto& [k, v] : c.values)
            request->addPostValue(v, k);
        EXPECT_EQ(formBody(*request), c.body);
        EXPECT_EQ(formContentType(*request), "application/x-www-form-urlencoded; charset=UTF-8");
        EXPECT_EQ(request->requestMethod(), "POST");
    }
}

// With no entries, building must leave the request as it was: still a GET, without a form content
// type.
TEST(StreamFormData, NothingAddedSendsTheCoreBody)
{
    auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
    EXPECT_EQ(formBody(*request), "");
    EXPECT_EQ(formContentType(*request), "");
    EXPECT_EQ(request->requestMethod(), "GET");
}

// addPostValue keeps repeated names, so the list is k=1, other=x, k=2, k=3 before the last call.
// setPostValue removes the three k entries and appends one, which leaves other=x and then k=4.
TEST(StreamFormData, SetPostValueLeavesOneEntryAtTheEnd)
{
    auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
    request->addPostValue("1", "k");
    request->addPostValue("x", "other");
    request->addPostValue("2", "k");
    request->addPostValue("3", "k");
    request->setPostValue("4", "k");
    ASSERT_EQ(request->postData().size(), 2u);
    EXPECT_EQ(request->postData()[1].key, "k");
    EXPECT_EQ(formBody(*request), "other=x&k=4");
}

TEST(StreamFormData, MultipartBodiesByteForByte)
{
    struct Case {
        const char* name;
        std::function<void(StreamFormDataRequest&)> fill;
        std::string body;
    };
    // Written out instead of taken from the class constant, so that a changed default boundary
    // shows up here.
    const std::string b = "0xKhTmLbOuNdArY";
    const Case cases[] = {
        {"one value, multipart format",
         [](StreamFormDataRequest& r) {
             // Format 0 asks for multipart. Without it a lone value would be sent URL encoded; a
             // data block brings about the switch by itself, as the other rows show.
             r.setPostFormat(0);
             r.addPostValue("1", "a");
         },
         "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n"},
        {"a value and a data block",
         [](StreamFormDataRequest& r) {
             r.addPostValue("1", "a");
             r.addData(formData("hello"), std::string("x.txt"), std::string("text/plain"), "f");
         },
         "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: text/plain\r\n\r\n"
             "hello\r\n--" + b + "--\r\n"},
        {"data defaults",
         [](StreamFormDataRequest& r) { r.addData(formData(std::string_view("\x00\x01", 2)), "blob"); },
         "--" + b + "\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"file\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + std::string("\x00\x01", 2) + "\r\n--" + b + "--\r\n"},
        {"names with quotes and line breaks are escaped",
         [](StreamFormDataRequest& r) {
             // A raw quote would end the quoted name and a raw line break would end the header
             // line. They are sent as %22, %0D and %0A, in file names as well as field names.
             r.addPostValue("v", "a\"b\r\nc");
             r.addData(formData("d"), std::string("x\".txt\n"), std::string("text/plain"), "f");
         },
         "--" + b + "\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nv\r\n--" + b +
             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x%22.txt%0A\"\r\n"
             "Content-Type: text/plain\r\n\r\nd\r\n--" + b + "--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
        c.fill(*request);
        EXPECT_EQ(formBody(*request), c.body);
        EXPECT_EQ(request->postFormat(), 0);
        EXPECT_EQ(formContentType(*request), "multipart/form-data; charset=UTF-8; boundary=" + b);
        // The length counts the whole body, including the closing boundary and its line break.
        EXPECT_EQ(request->postLength(), c.body.size());
    }
}

// Puts the default boundary into a part, once in memory and once in a file on disk, so both kinds
// of content have to be searched before a boundary is settled.
TEST(StreamFormData, ABoundaryInsideAPartIsReplacedByOneNoPartHolds)
{
    for (const bool inFile : {false, true}) {
        auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
        const std::string payload = "before --0xKhTmLbOuNdArY after";
        std::filesystem::path path;
        if (inFile) {
            // The process id keeps test runs that share the temporary directory from using the
            // same file.
            path = std::filesystem::temp_directory_path() / ("tov-form-" + std::to_string(::getpid()) + ".txt");
            ASSERT_TRUE(fd::writeFileAtomically(path, payload));
            request->addFile(path, "upload");
        } else {
            // A single value would otherwise be URL encoded and have no boundary at all.
            request->setPostFormat(0);
            request->addPostValue(payload, "text");
        }
        const std::string body = formBody(*request);
        // Asked for only after the body is built, because the replacement is chosen during
        // building.
        const std::string boundary = request->boundary();
        EXPECT_NE(boundary, std::string(StreamFormDataRequest::kDefaultBoundary));
        EXPECT_EQ(payload.find(boundary), std::string::npos);
        EXPECT_EQ(formContentType(*request), "multipart/form-data; charset=UTF-8; boundary=" + boundary);
        // The closing line is the boundary plus 8 bytes: a line break and two dashes before it,
        // two dashes and a line break after it. Finding it at size minus boundary minus 8 means
        // that nothing follows it.
        EXPECT_EQ(body.rfind("\r\n--" + boundary + "--\r\n"), body.size() - boundary.size() - 8);
        EXPECT_NE(body.find(payload), std::string::npos);
        if (inFile)
            std::filesystem::remove(path);
    }
}

// Covers what addFile derives from a path and what it does when there is no file to read.
TEST(StreamFormData, FilesGiveNameTypeAndAMissingOneFailsWithCode6)
{
    const auto path = std::filesystem::temp_directory_path() / ("tov-form-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(fd::writeFileAtomically(path, "PNGDATA"));
    auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
    request->addFile(path, "picture");
    ASSERT_EQ(request->fileData().size(), 1u);
    EXPECT_EQ(request->fileData()[0].fileName, path.filename().string());
    // The content is not a real PNG, so the type can only have come from the extension.
    EXPECT_EQ(request->fileData()[0].contentType, "image/png");
    EXPECT_NE(formBody(*request).find("PNGDATA"), std::string::npos);
    EXPECT_TRUE(request->shouldStreamPostDataFromDisk());
    // Removed only after the body has been built, since building reads the file.
    std::filesystem::remove(path);

    // The second path exists but is a directory, and it is refused just like a missing file.
    for (const auto& missing : {std::filesystem::path("/nonexistent/tov/file.txt"),
                                std::filesystem::temp_directory_path()}) {
        auto failing = StreamFormDataRequest::requestWithURL("http://example.com/form");
        failing->addFile(missing, "f");
        // The error is set as soon as the file is added, before any body is built. The entry is
        // still listed, so the number of entries does not tell a caller whether adding worked.
        ASSERT_TRUE(failing->error());
        EXPECT_EQ(failing->error()->code(), kStreamInternalErrorWhileBuildingRequestType);
        EXPECT_EQ(failing->error()->localizedDescription(), "No file exists at " + missing.string());
        EXPECT_EQ(failing->fileData().size(), 1u);
    }
}

TEST(StreamFormData, CopyCarriesEntriesAndSettings)
{
    auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
    request->addPostValue("1", "a");
    request->addData(formData("z"), "f");
    request->setPostFormat(0);
    request->setRequestMethod("PUT");
    // copy() is called on the form request but hands back a more general pointer. The cast shows
    // that the copy is still a form request and not just its base part.
    auto copied = std::dynamic_pointer_cast<StreamFormDataRequest>(request->copy());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->postData().size(), 1u);
    EXPECT_EQ(copied->fileData().size(), 1u);
    EXPECT_EQ(copied->postFormat(), 0);
    EXPECT_EQ(copied->requestMethod(), "PUT");
}

// The peer reports the length and MD5 of what it received, which stands for comparing the whole
// body after it has passed through nginx.
TEST(StreamFormData, AMultipartUploadReachesTheEchoPeerWhole)
{
    auto request = StreamFormDataRequest::requestWithURL(streamPeers().plain + "/echo/form");
    request->addPostValue("1", "a");
    request->addData(formData("hello"), std::string("x.txt"), std::string("text/plain"), "f");
    // Built once here to learn the expected bytes, before the request runs. This early build must
    // not change what is sent, for example by adding the parts a second time.
    const std::string expected = formBody(*request);
    const auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    const std::string echoed = testing::text(request->responseData());
    EXPECT_NE(echoed.find("method=POST"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("length=" + std::to_string(expected.size()) +
                          " md5=" + sec::hexDigest(sec::DigestAlgorithm::MD5, expected)),
              std::string::npos)
        << echoed;
}

} // namespace
} // namespace tov::testing

namespace tov::testing {
namespace {

// The bodies the form request builds, read back by tov-devserver's own readers.
TEST(StreamFormData, TheDevServersReadersDecodeTheBodies)
{
    auto urlEncoded = StreamFormDataRequest::requestWithURL("http://example.com/form");
    urlEncoded->addPostValue("a b&c=d", "name");
    urlEncoded->addPostValue("\xE4\xB8\xAD+%", "k~");
    const std::string encoded = formBody(*urlEncoded);
    // This reader turns a plus into a space, so the real plus in the second value survives only
    // because the builder sends it as %2B.
    auto fields = devserver::parseUrlEncoded(encoded, devserver::PlusSign::Space);
    ASSERT_TRUE(fields.ok()) << encoded;
    EXPECT_EQ(*fields, (std::vector<devserver::FormField>{{"name", "a b&c=d"}, {"k~", "\xE4\xB8\xAD+%"}}));

    struct Case {
        const char* name;
        bool collides; // a part holds the default boundary
    };
    // Runs the same parts twice, with and without the default boundary in the data, so both the
    // default and a replacement have to be parsed back.
    for (const Case c : {Case{"default boundary", false}, Case{"boundary found in a part", true}}) {
        SCOPED_TRACE(c.name);
        auto request = StreamFormDataRequest::requestWithURL("http://example.com/form");
        // The explicit length of 6 keeps the leading zero byte. The data holds a line break with
        // dashes, which resembles the start of a boundary line, and ends in a line break that must
        // not be lost with the one before the boundary.
        const std::string data = std::string("\x00\xFF\r\n--", 6) + (c.collides ? "--0xKhTmLbOuNdArY" : "") + "\r\n";
        request->addPostValue("1001", "userId");
        // An empty value must still produce a part of its own, with no bytes in it.
        request->addPostValue("", "empty");
        request->addPostValue("v", "quote\"line\r\nname");
        request->addData(formData(data), std::string("head\".jpg"), std::string("image/jpeg"), "image");
        const std::string body = formBody(*request);
        // Taken from the header, as a receiving server would do, so header and body are also
        // checked against each other.
        const auto boundary = devserver::multipartBoundary(formContentType(*request));
        ASSERT_TRUE(boundary);
        EXPECT_EQ(*boundary == StreamFormDataRequest::kDefaultBoundary, !c.collides);
        auto parts = devserver::parseMultipart(body, *boundary);
        ASSERT_TRUE(parts.ok()) << parts.error().description();
        ASSERT_EQ(parts->size(), 4u);
        EXPECT_EQ((*parts)[0].name, "userId");
        EXPECT_EQ((*parts)[0].data, "1001");
        EXPECT_EQ((*parts)[1].data, "");
        // Escaped names arrive as sent: a quote or a line break never ends the header early.
        EXPECT_EQ((*parts)[2].name, "quote%22line%0D%0Aname");
        EXPECT_EQ((*parts)[2].data, "v");
        EXPECT_EQ((*parts)[3].name, "image");
        EXPECT_EQ((*parts)[3].filename, "head%22.jpg");
        EXPECT_EQ((*parts)[3].contentType, "image/jpeg");
        EXPECT_EQ((*parts)[3].data, data);
    }
}

} // namespace
} // namespace tov::testing
