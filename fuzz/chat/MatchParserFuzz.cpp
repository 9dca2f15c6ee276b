// Fuzzes the markup parser: the full parse with a mention block and layout.
// Every image and link must lie inside the attributed text.
#include "chat/MatchParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto parser = fd::make<MatchParser>();
    parser->width = 190;
    parser->match(text, [](const std::string& name) { return name.size() % 2 == 0; });
    const std::uint32_t length = parser->attrString().length();
    for (const auto& image : parser->images())
        if (image.location >= length)
            std::abort();
    for (const auto& link : parser->links())
        if (link.range.location + link.range.length > length)
            std::abort();
    return 0;
}
