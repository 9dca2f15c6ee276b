// Feeds arbitrary bytes to the XML-to-dictionary reader (the first byte picks
// the options) and checks the shape of everything it accepts.
#include "support/xml/XMLReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using tov::fd::Value;

[[noreturn]] void fail(const char* why, const Value& v)
{
    std::fprintf(stderr, "%s: %s\n", why, v.description().c_str());
    std::abort();
}

// An element is a dictionary of texts, elements and arrays. An array holds
// two or more items, all of them elements but the first, which may be the
// text of an attribute of the same name. "text" is no exception: the text an
// element gathers replaces whatever the name held, and an element that
// gathered none keeps there, as under any other name, its attribute and its
// children named "text". Walked without recursion.
void checkElement(const Value& root)
{
    std::vector<const Value*> pending{&root};
    while (!pending.empty()) {
        const Value& element = *pending.back();
        pending.pop_back();
        if (!element.isDictionary())
            fail("element is not a dictionary", element);
        for (std::size_t i = 0; i < element.size(); ++i) {
            const Value& v = element.entryAt(i).value;
            if (v.isText())
                continue;
            if (v.isDictionary()) {
                pending.push_back(&v);
                continue;
            }
            if (!v.isArray() || v.size() < 2)
                fail("entry is neither text, element nor array of two or more", v);
            for (std::size_t j = 0; j < v.size(); ++j) {
                const Value& item = v.at(j);
                if (item.isDictionary())
                    pending.push_back(&item);
                else if (j > 0 || !item.isText())
                    fail("array item is neither an element nor an attribute's text in front", v);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto options = static_cast<tov::XMLReaderOptions>(data[0]);
    auto result = tov::XMLReader::dictionaryForXMLData(std::span(data + 1, size - 1), options);
    if (!result) {
        if (result.error().domain() != tov::kXMLParserErrorDomain)
            std::abort();
        return 0;
    }
    if (!result->isDictionary() || result->size() != 1)
        fail("root does not hold exactly one element", *result);
    checkElement(result->entryAt(0).value);
    return 0;
}
