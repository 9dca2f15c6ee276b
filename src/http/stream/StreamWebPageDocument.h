// A parsed HTML page of the web-page request: libxml2's HTML parser with no
// network access and no error output, the page's resource references found
// by XPath (last to first), their text replaced, and the page saved without
// an XML declaration.
//
// libxml2 is initialised once for the process and never cleaned up: other
// parsers of the program live on. Callers serialise use of one document.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class StreamWebPageDocument {
public:
    // One matched node: an attribute (href, src, style, poster) or a style element.
    struct Reference {
        std::string element; // the element's name, lower case (the attribute's owner)
        std::string name;    // the node's own name: "href", "src", "style" ...
        std::string text;    // its text content
        std::string rel;     // the element's "rel" attribute, for link elements
        void* node = nullptr;
    };
    using ReferenceVisitor = std::function<void(const Reference& reference)>;

    ~StreamWebPageDocument();
    StreamWebPageDocument(const StreamWebPageDocument&) = delete;
    StreamWebPageDocument& operator=(const StreamWebPageDocument&) = delete;

    // Nothing when libxml2 makes no document. `encoding` is libxml2's name, or
    // null to let it detect the encoding.
    static std::unique_ptr<StreamWebPageDocument> fromMemory(std::string_view bytes, const char* encoding);
    static std::unique_ptr<StreamWebPageDocument> fromFile(const std::filesystem::path& path, const char* encoding);

    // Visits every reference, last to first. The description of the failure
    // when XPath cannot run ("Error: unable to ...").
    std::optional<std::string> forEachReference(const ReferenceVisitor& visit);
    // Replaces the text of a visited node.
    void setText(const Reference& reference, std::string_view text);
    // The page as HTML, without an XML declaration; nothing when saving fails.
    std::optional<std::string> save(const char* encoding) const;

private:
    explicit StreamWebPageDocument(void* doc) : doc_(doc) {}
    void* doc_;
};

} // namespace tov
