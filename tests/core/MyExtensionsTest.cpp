// MD5 digits of texts and data, every byte counted.
#include "core/crypto/NSDataMyExtensions.h"
#include "core/crypto/NSStringMyExtensions.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Runs the same bytes through the text and the data form of MD5 and expects the same lowercase hex
// digits from both.
TEST(MyExtensions, Md5DigitsOfTextAndData)
{
    // Inputs are std::string because it carries its length; a plain C string would end at the NUL.
    // The last input is one character of three UTF-8 bytes.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        // The NUL and what follows count.
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
        {"\xE4\xB8\xAD", "aed1dfbc31703955e64806b799b67645"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(NSStringMyExtensions::md5(input), expected);
        const std::vector<std::uint8_t> bytes(input.begin(), input.end());
        EXPECT_EQ(NSDataMyExtensions::md5(bytes), expected);
    }
}

} // namespace
