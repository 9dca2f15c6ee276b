// Fuzzes the property-list reader. Whatever it accepts must write again, and
// reading that back must give an equal value that writes the same text.
#include "foundation/PropertyList.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tov::fd;

// The input becomes a value, then text, then a second value and a second text. Only the two values
// and the two texts are compared, never the input itself, which may be spelled differently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ErrorOr<Value> first = PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first) {
        // A refusal is a normal outcome, but it must carry the property-list domain; an error from
        // another domain counts as a failure.
        if (first.error().domain() != kPropertyListErrorDomain)
            std::abort();
        return 0;
    }
    ErrorOr<std::string> text = PropertyList::serialize(*first);
    if (!text) {
        std::fprintf(stderr, "accepted input does not write again: %s\n", text.error().description().c_str());
        std::abort();
    }
    ErrorOr<Value> second = PropertyList::parse(*text);
    if (!second) {
        std::fprintf(stderr, "written text does not read back: %s\n%s\n", second.error().description().c_str(),
                     text->c_str());
        std::abort();
    }
    if (!second->isEqual(*first)) {
        std::fprintf(stderr, "read back differs:\n%s\n%s\n", first->description().c_str(),
                     second->description().c_str());
        std::abort();
    }
    // Checked besides isEqual, so a difference that equality overlooks but the writer shows is
    // still caught.
    ErrorOr<std::string> again = PropertyList::serialize(*second);
    if (!again || *again != *text)
        std::abort();
    return 0;
}
