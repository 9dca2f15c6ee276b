// Web pages and style sheets from nginx with their images, scripts and style
// sheets: which references are fetched, how each mode rewrites them, and
// how failures and odd content types end the request.
#include "StreamPeers.h"

#include "support/NginxServer.h"
#include "support/TestHome.h"

#include "foundation/FileUtil.h"
#include "foundation/Text.h"
#include "http/stream/StreamWebPageRequest.h"
#include "security/Digest.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::runRequest;

namespace {

// The PNG signature followed by plain text, so nginx types the files as images by their extension
// although they hold no picture. Each file gets its own ending, such as "a" or "b", so an embedded
// body shows which file it came from.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Each reference here is one case of the fetch rules. img/a.png and img/b.png are each named
// twice, in different syntax: a quoted url() with spaces and an img, an unquoted url() in a style
// attribute and a poster. The server has img/icon.png but no sound.ogg, x.pn or other.html.
const char* kPage = R"html(<html><head>
<link rel="stylesheet" href="css/style.css"><link rel="icon" href="img/icon.png">
<style>body { background: url( 'img/a.png' ) }</style>
<script src="js/app.js"></script></head>
<body style="background-image: url(img/b.png)">
<img src="img/a.png"><img src="data:image/png;base64,AAAA"><img src="x.pn">
<img src="ftp://127.0.0.1/img/a.png"><img src="page.html">
<a href="other.html?a=1&amp;b=2">link</a>
<audio src="sound.ogg"></audio><video poster="img/b.png"></video>
</body></html>)html";

// The style sheet names itself and an image beside it.
const char* kStyle = "@import url(\"style.css\");\nbody { background: url(\"../img/c.png\") }\n";

// One nginx with a small site on a loopback port, and the URL prefix that reaches it.
class WebPagePeer {
public:
    WebPagePeer()
        : nginx_(R"(
  server {
    listen 127.0.0.1:{{PORT0}};
    root {{DIR}}/www;
    types { text/html html; text/css css; image/png png; application/javascript js; }
    location /utf8/ { charset utf-8; }
    location /upper/ { types { } default_type "TEXT/CSS"; }
  })",
                 1, [](const std::filesystem::path& dir) {
                     const auto www = dir / "www";
                     auto write = [&](const std::string& name, std::string_view bytes) {
                         (void)fd::createDirectories((www / name).parent_path());
                         (void)fd::writeFileAtomically(www / name, bytes);
                     };
                     write("page.html", kPage);
                     write("plain.html", "<html><body><p>no resources</p><a href=\"x/y.html\">y</a></body></html>");
                     // The first image points at port 1, where the test counts on a refused
                     // connection; the second is good, so the page has one failing and one working
                     // resource.
                     write("broken.html", "<html><body><img src=\"http://127.0.0.1:1/gone.png\"><img "
                                          "src=\"img/a.png\"></body></html>");
                     // The location adds a charset to the Content-Type header, so the type check
                     // has to cope with text after text/html.
                     write("utf8/page.html", "<html><body><img src=\"../img/a.png\"></body></html>");
                     // No extension and an emptied types map, so nginx falls back to default_type
                     // and sends TEXT/CSS in capitals.
                     write("upper/sheet", "p { background: url(../img/a.png) }");
                     write("css/style.css", kStyle);
                     write("img/a.png", kPNG + "a");
                     write("img/b.png", kPNG + "b");
                     write("img/c.png", kPNG + "c");
                     write("img/icon.png", kPNG + "icon");
                     write("js/app.js", "var app = 1;");
                 })
    {
        EXPECT_TRUE(nginx_.isRunning()) << nginx_.errorLog();
        base_ = "http://127.0.0.1:" + std::to_string(nginx_.port(0)) + "/";
    }
    std::string url(const std::string& path) const { return base_ + path; }

private:
    tov::testing::NginxServer nginx_;
    std::string base_;
};

WebPagePeer& peer()
{
    static WebPagePeer* made = new WebPagePeer;
    // The server is started by the first call and shared by the tests after it. The lambda given
    // to atexit needs no capture because made is static, and as stops is static too, the deletion
    // is registered once.
    static const bool stops = [] { return std::atexit([] { delete made; }) == 0; }();
    (void)stops;
    return *made;
}

// Builds the text a rewritten reference should hold. The encoder is the request class's own, so
// these tests check where and what is embedded, not the base64 itself. kPNG plus "a" is 8 + 6 + 1
// = 15 bytes and becomes 20 characters without padding.
std::string dataURI(const std::string& type, const std::string& bytes)
{
    return "data:" + type + ";base64," +
           StreamHTTPRequest::base64forData(StreamHTTPRequest::Data(bytes.begin(), bytes.end()));
}

std::string body(const StreamWebPageRequest& request)
{
    return std::string(request.rawResponseData().begin(), request.rawResponseData().end());
}

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

} // namespace

TEST(StreamWebPage, CSSURLsAreUnquotedAndTrimmed)
{
    struct Case {
        const char* css;
        std::vector<std::string> urls;
    };
    // Spaces are dropped outside and inside the quotes, so the third case gives spaced.png. The
    // keyword matches in either case, an unclosed url( takes the rest of the text, and one with
    // nothing behind it gives no entry, not an empty one.
    const Case cases[] = {
        {"a { b: url( 'img/a.png' ) }", {"img/a.png"}}, {"URL(\"x.gif\") url(y.png)", {"x.gif", "y.png"}},
        {"url(  \" spaced.png \"  )", {"spaced.png"}},  {"no references", {}},
        {"url(unclosed.png", {"unclosed.png"}},         {"url(", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamWebPageRequest::CSSURLsFromString(c.css), c.urls) << c.css;
}

TEST(StreamWebPage, RelativePathsBetweenFiles)
{
    struct Case {
        const char* target;
        const char* from;
        const char* path;
    };
    // Paths are taken from the folder of the second file, not from the file: page.html lies in
    // /a/b, so /x/y/z.png needs two steps up and /a/c/img.png one, as /a is shared. An empty
    // starting path gives an empty result.
    const Case cases[] = {
        {"/a/c/img.png", "/a/b/page.html", "../c/img.png"},
        {"/a/b/img.png", "/a/b/page.html", "img.png"},
        {"/x/y/z.png", "/a/b/page.html", "../../x/y/z.png"},
        {"/a/b/img.png", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamWebPageRequest::relativePathTo(c.target, c.from), c.path) << c.target << " from " << c.from;
}

TEST(StreamWebPage, DataURIModeFetchesWebReferencesOnceAndEmbedsThem)
{
    tov::testing::TestHome home;
    for (const int mode : {1, 2}) {
        // Mode 2 without a download path has no files and works as mode 1.
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto request = StreamWebPageRequest::requestWithURL(peer().url("page.html"));
        request->setUrlReplacementMode(mode);
        const auto outcome = runRequest(request);
        ASSERT_EQ(outcome.completions, 1) << (outcome.error ? outcome.error->localizedDescription() : "");
        EXPECT_EQ(request->webContentType(), StreamWebPageRequest::kHTMLContent);

        // Keys are the references as the page writes them, not absolute URLs. Comparing vectors
        // also checks that the list is walked in sorted order and that a file named twice has one
        // entry.
        std::vector<std::string> keys;
        for (const auto& [key, resource] : request->resourceList())
            keys.push_back(key);
        // Not fetched: the icon link, links, data: and short references, ftp, ogg, and the page itself.
        EXPECT_EQ(keys, (std::vector<std::string>{"css/style.css", "img/a.png", "img/b.png", "js/app.js"}));

        const std::string page = body(*request);
        EXPECT_TRUE(contains(page, "src=\"" + dataURI("image/png", kPNG + "a") + "\"")) << page;
        EXPECT_TRUE(contains(page, "poster=\"" + dataURI("image/png", kPNG + "b") + "\"")) << page;
        EXPECT_TRUE(contains(page, "url( '" + dataURI("image/png", kPNG + "a") + "' )")) << page;
        EXPECT_TRUE(contains(page, "url(" + dataURI("image/png", kPNG + "b") + ")")) << page;
        EXPECT_TRUE(contains(page, "src=\"" + dataURI("application/javascript", "var app = 1;") + "\"")) << page;
        // The style sheet came with its own image embedded; its reference to itself stayed.
        const std::string style =
            "@import url(\"style.css\");\nbody { background: url(\"" + dataURI("image/png", kPNG + "c") + "\") }\n";
        // Matches only if the sheet was rewritten before it was encoded: the image sits as base64
        // inside the sheet, and the whole sheet as base64 inside the page.
        EXPECT_TRUE(contains(page, "href=\"" + dataURI("text/css", style) + "\"")) << page;
        for (const char* kept : {"href=\"img/icon.png\"", "src=\"data:image/png;base64,AAAA\"", "src=\"x.pn\"",
                                 "src=\"ftp://127.0.0.1/img/a.png\"", "src=\"page.html\"",
                                 "href=\"other.html?a=1&amp;b=2\"", "src=\"sound.ogg\""})
            EXPECT_TRUE(contains(page, kept)) << kept << " in " << page;
        EXPECT_FALSE(contains(page, "<?xml"));
    }
}

TEST(StreamWebPage, LocalModeSavesResourcesAndPointsAtThem)
{
    tov::testing::TestHome home;
    tov::testing::TempDir folder;
    const auto destination = folder.path() / "site" / "page.html";
    ASSERT_TRUE(fd::createDirectories(destination.parent_path()));
    auto request = StreamWebPageRequest::requestWithURL(peer().url("page.html"));
    request->setUrlReplacementMode(StreamWebPageRequest::kReplaceURLsWithLocalURLs);
    // The mode alone is not enough: without a destination path there are no files to point at and
    // the resources are embedded instead.
    request->setDownloadDestinationPath(destination);
    const auto outcome = runRequest(request);
    ASSERT_EQ(outcome.completions, 1) << (outcome.error ? outcome.error->localizedDescription() : "");
    auto saved = fd::readFile(destination);
    ASSERT_TRUE(saved);
    const auto resources = request->resourceList();
    ASSERT_EQ(resources.size(), 4u);
    for (const auto& [key, resource] : resources) {
        ASSERT_TRUE(resource.dataPath) << key;
        // Without a download cache: the upper-case MD5 of the URL, always with "html".
        const auto url = fd::URL::parse(key, *fd::URL::parse(peer().url("page.html")));
        // The name is made from the absolute URL, so the key, which is relative, is first resolved
        // against the page's URL: img/a.png becomes the server's address plus /img/a.png.
        const std::string md5 = sec::hexDigest(sec::DigestAlgorithm::MD5, url->absoluteString());
        EXPECT_EQ(resource.dataPath->filename().string(), fd::text::uppercase(md5) + ".html");
        const std::string relative = StreamWebPageRequest::relativePathTo(*resource.dataPath, destination);
        EXPECT_TRUE(contains(*saved, "=\"" + relative + "\"") || contains(*saved, "url(" + relative + ")") ||
                    contains(*saved, "url( '" + relative + "' )"))
            << key << " as " << relative << " in " << *saved;
        // Following the relative path from the page's folder reaches the stored resource.
        EXPECT_TRUE(std::filesystem::equivalent(destination.parent_path() / relative, *resource.dataPath));
    }
    EXPECT_EQ(*fd::readFile(resources.at("img/a.png").dataPath.value()), kPNG + "a");
    // Links become absolute; the style sheet's own image is a path relative to the sheet's file.
    EXPECT_TRUE(contains(*saved, "href=\"" + peer().url("other.html?a=1&amp;b=2") + "\"")) << *saved;
    // The expected reference is a bare file name, which works only because the sheet and its image
    // are stored in the same folder.
    const auto style = fd::readFile(resources.at("css/style.css").dataPath.value());
    ASSERT_TRUE(style);
    EXPECT_TRUE(contains(
        *style, "url(\"" + fd::text::uppercase(sec::hexDigest(sec::DigestAlgorithm::MD5, peer().url("img/c.png"))) +
                    ".html\")"))
        << *style;
}

TEST(StreamWebPage, ContentTypesDecideWhatIsParsed)
{
    tov::testing::TestHome home;
    struct Case {
        const char* path;
        int type;
        std::size_t resources;
        bool rewritten;
    };
    // The types arrive as text/html with a charset, TEXT/CSS and image/png. An image is not
    // parsed, so it has no resources, and its own body is raw bytes without a data URI.
    const Case cases[] = {
        {"utf8/page.html", StreamWebPageRequest::kHTMLContent, 1, true},
        {"upper/sheet", StreamWebPageRequest::kCSSContent, 1, true},
        {"img/a.png", StreamWebPageRequest::kNotParsed, 0, false},
        // Nothing to fetch: no queue, and the body stays as it came even in mode 1.
        {"plain.html", StreamWebPageRequest::kHTMLContent, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = StreamWebPageRequest::requestWithURL(peer().url(c.path));
        request->setUrlReplacementMode(StreamWebPageRequest::kReplaceURLsWithDataURLs);
        ASSERT_EQ(runRequest(request).completions, 1);
        EXPECT_EQ(request->webContentType(), c.type);
        EXPECT_EQ(request->resourceList().size(), c.resources);
        EXPECT_EQ(request->externalResourceQueue() != nullptr, c.resources > 0);
        EXPECT_EQ(contains(body(*request), dataURI("image/png", kPNG + "a")), c.rewritten) << body(*request);
    }
    auto plain = StreamWebPageRequest::requestWithURL(peer().url("plain.html"));
    plain->setUrlReplacementMode(StreamWebPageRequest::kReplaceURLsWithDataURLs);
    ASSERT_EQ(runRequest(plain).completions, 1);
    // Compared whole, since the table only shows that no image was embedded. Even the relative
    // link stays, whereas the local mode above makes links absolute.
    EXPECT_EQ(body(*plain), "<html><body><p>no resources</p><a href=\"x/y.html\">y</a></body></html>");
}

TEST(StreamWebPage, AFailedResourceFailsThePageUnlessErrorsAreSkipped)
{
    tov::testing::TestHome home;
    for (const bool failPage : {true, false}) {
        SCOPED_TRACE(failPage ? "default" : "skipping");
        auto request = StreamWebPageRequest::requestWithURL(peer().url("broken.html"));
        request->setUrlReplacementMode(StreamWebPageRequest::kReplaceURLsWithDataURLs);
        // The value true is the one that lets a failed resource fail the page; with false the page
        // completes and keeps the dead reference.
        request->setShouldIgnoreExternalResourceErrors(failPage);
        const auto outcome = runRequest(request);
        if (failPage) {
            EXPECT_EQ(outcome.failures, 1);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), kStreamConnectionFailureErrorType);
            continue;
        }
        EXPECT_EQ(outcome.completions, 1);
        const std::string page = body(*request);
        // The failed reference stays as written while the other image is still embedded, so one
        // failure does not stop the rewriting.
        EXPECT_TRUE(contains(page, "src=\"http://127.0.0.1:1/gone.png\"")) << page;
        EXPECT_TRUE(contains(page, dataURI("image/png", kPNG + "a"))) << page;
    }
}
