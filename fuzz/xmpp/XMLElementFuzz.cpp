// Parses arbitrary text as an element, walks the tree through the wrappers
// and checks that the compact text reads back to itself.
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLNamespaceNode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Nodes at depths 0 to 64 are read and deeper ones are skipped, which bounds the recursion of this
// function on deeply nested input.
void walk(const tov::fd::Ref<tov::XMLNode>& node, int depth)
{
    if (depth > 64)
        return;
    (void)node->name();
    (void)node->stringValue();
    (void)node->XPath();
    (void)node->URI();
    // Attributes and namespaces are asked of elements only; for other kinds of node the cast gives
    // null.
    if (auto e = std::dynamic_pointer_cast<tov::XMLElement>(node)) {
        for (const auto& a : e->attributes()) {
            (void)a->stringValue();
            (void)a->URI();
        }
        for (const auto& ns : e->namespaces())
            (void)ns->stringValue();
        (void)e->xmlns();
    }
    for (const auto& c : node->children())
        walk(c, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto element = tov::XMLElement::initWithXMLString(text);
    if (!element.ok())
        return 0;
    walk(*element, 0);
    // The check compares compact text with compact text, not with the input, so the input may be
    // laid out differently from what is written.
    std::string compact = (*element)->compactXMLString();
    auto again = tov::XMLElement::initWithXMLString(compact);
    if (!again.ok() || (*again)->compactXMLString() != compact) {
        std::fprintf(stderr, "compact text does not read back: %s\n", compact.c_str());
        std::abort();
    }
    // Detached copies and children outlive the parsed element.
    auto copy = (*element)->copy();
    tov::fd::Ref<tov::XMLNode> child = (*element)->childAtIndex(0);
    // Assigning an error drops this handle on the parsed element, so the copy and the child must
    // be taken before it. The child is null when the element has no children.
    element = tov::fd::Error("x", 0);
    if (child)
        (void)child->XMLString();
    (void)copy->XMLString();
    return 0;
}
