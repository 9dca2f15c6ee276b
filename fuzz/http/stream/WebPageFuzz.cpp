// The web-page request's reader and rewriter: a page parsed by libxml2's HTML
// parser, its references read and replaced, the page saved; the url(...)
// references of a style sheet and their replacement; relative paths. The
// first byte chooses. Never a crash; every CSS reference is a piece of the
// sheet, and a sheet keeps its length when each reference is replaced by
// itself.
#include "http/stream/StreamWebPageDocument.h"
#include "http/stream/StreamWebPageRequest.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tov::StreamWebPageDocument;
using tov::StreamWebPageRequest;

void page(std::string_view html)
{
    auto doc = StreamWebPageDocument::fromMemory(html, nullptr);
    if (!doc)
        return;
    std::vector<std::string> urls;
    if (doc->forEachReference([&](const StreamWebPageDocument::Reference& r) {
            for (auto& url : StreamWebPageRequest::resourceURLsOfReference(r.element, r.name, r.text, r.rel))
                urls.push_back(std::move(url));
        }))
        return;
    (void)doc->forEachReference([&](const StreamWebPageDocument::Reference& r) {
        if (r.name == "style") {
            doc->setText(r, StreamWebPageRequest::replacingURLs(
                                r.text, StreamWebPageRequest::CSSURLsFromString(r.text),
                                [](const std::string&) { return std::optional<std::string>("data:a/b;base64,QQ=="); }));
            return;
        }
        doc->setText(r, r.text.empty() ? std::string("&<\"'>") : "../" + r.text);
    });
    (void)doc->save(nullptr);
    (void)doc->save("UTF-8");
}

void sheet(std::string_view css)
{
    const auto urls = StreamWebPageRequest::CSSURLsFromString(css);
    for (const auto& url : urls)
        if (css.find(url) == std::string_view::npos)
            std::abort();
    const std::string same = StreamWebPageRequest::replacingURLs(
        std::string(css), urls, [](const std::string& url) { return std::optional<std::string>(url); });
    if (same != css)
        std::abort();
    (void)StreamWebPageRequest::replacingURLs(std::string(css), urls,
                                              [](const std::string&) { return std::optional<std::string>("x"); });
}

void paths(std::string_view text)
{
    const auto split = text.find('\n');
    const std::string target(text.substr(0, split));
    const std::string from(split == std::string_view::npos ? std::string_view() : text.substr(split + 1));
    const std::string relative = StreamWebPageRequest::relativePathTo(target, from);
    if (from.empty() && !relative.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: page(text); break;
    case 1: sheet(text); break;
    default: paths(text); break;
    }
    return 0;
}
