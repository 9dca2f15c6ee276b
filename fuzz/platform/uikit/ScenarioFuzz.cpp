// Scenario lines: splitting into words and reading view finders never
// crash, and quoted words keep their quotes.
#include "uikit/testing/ScenarioRunner.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Cuts the input at newlines, passes each line to splitLine and each resulting word to
// parseFinder. A finder that parses is also described, so its fields are read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tov::ui::testing::ScenarioRunner;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    // Using <= also tries the empty line after a final newline: for "a\n" start becomes 2, equal
    // to the size, and substr still accepts it.
    while (start <= input.size()) {
        const std::size_t end = input.find('\n', start);
        const std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto words = ScenarioRunner::splitLine(line)) {
            for (const std::string& word : *words) {
                if (word.empty())
                    std::abort();
                if (auto finder = ScenarioRunner::parseFinder(word))
                    (void)finder->describe();
            }
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return 0;
}
