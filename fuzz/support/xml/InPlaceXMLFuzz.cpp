// Feeds arbitrary bytes to the in-place XML parser and reads back everything it built.
#include "support/xml/InPlaceXML.h"
#include "support/xml/InPlaceXML_Compression.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using tov::InPlaceXML;
using tov::InPlaceXMLElement;

// Every element once, depth first, without recursion (documents may nest deeply).
template <class Visit> void eachElement(const InPlaceXMLElement* root, Visit&& visit)
{
    // A null root skips the loop, so an input without a root element visits nothing here.
    const InPlaceXMLElement* e = root;
    while (e) {
        visit(e);
        if (e->firstChild) {
            e = e->firstChild;
            continue;
        }
        // Climb from a leaf to the nearest ancestor that has a next sibling, but never past root,
        // whose own siblings stay out of the walk. For a root a with children b and d, where b
        // holds c, the order is a, b, c; then the climb goes from c to b, steps to d, climbs to a
        // and ends.
        while (e && !e->nextSibling && e != root)
            e = e->parentElement;
        if (!e || e == root)
            break;
        e = e->nextSibling;
    }
}

std::size_t readAll(const InPlaceXML& xml)
{
    std::size_t total = 0;
    const InPlaceXMLElement* root = xml.rootXMLElement();
    eachElement(root, [&](const InPlaceXMLElement* e) {
        tov::fd::Error error;
        std::string_view name = InPlaceXML::elementName(e, &error);
        total += name.size() + InPlaceXML::textForElement(e, &error).size();
        InPlaceXML::iterateAttributesOfElement(e, [&](auto, std::string_view n, std::string_view v) {
            total += n.size() + v.size();
            // Only presence is asked for, not the same value, so an element that repeats an
            // attribute name still passes.
            if (InPlaceXML::valueOfAttributeNamed(n, e, &error) == std::nullopt && !n.empty())
                std::abort(); // an attribute must be found by its own name
        });
        // The root has no parent and skips this check. Siblings may share a name, so the lookup
        // may answer another child than e; only null fails.
        if (e->parentElement && InPlaceXML::childElementNamed(name, e->parentElement) == nullptr && !name.empty())
            std::abort(); // and a child by its own name
        InPlaceXML::nextSiblingNamed(name, e, &error);
    });
    for (std::string_view query : {"*", "*.*", "*.*.*", "a", "a.b", "*.a"})
        InPlaceXML::iterateElementsForQuery(
            query, root, [&](const InPlaceXMLElement* e) { total += InPlaceXML::elementName(e).size(); });
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tov::fd::Error error;
    auto xml = InPlaceXML::inPlaceXMLWithXMLData(bytes, &error);
    readAll(*xml);
    // The size test comes first and keeps both index reads in range. Input with the gzip magic is
    // read twice, raw above and inflated here; if inflating fails, the run just ends.
    if (bytes.size() > 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b') {
        if (auto inflated = tov::InPlaceXML_Compression::gzipInflate(bytes, 1 << 20))
            readAll(*InPlaceXML::inPlaceXMLWithXMLData(*inflated));
    }
    return 0;
}
