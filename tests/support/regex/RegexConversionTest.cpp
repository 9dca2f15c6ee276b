// The fast UTF-8 <-> UTF-16 paths the operations take agree with fd::text on
// every kind of text, ill-formed included, and replacing reuses its buffer safely.
#include "support/regex/RegexAdditions.h"
#include "support/regex/RxUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tov {
namespace {

using fd::text::Range;
using R = RegexAdditions;

std::string printable(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        out += hex;
    }
    return out;
}

TEST(RegexConversion, Utf8ToUtf16AgreesWithText)
{
    const std::string ascii17 = "abcdefghijklmnopq";
    const std::vector<std::string> texts = {
        "",
        "a",
        ascii17.substr(0, 7),
        ascii17.substr(0, 8),
        ascii17.substr(0, 9),
        ascii17,
        "\xC3\xA9t\xC3\xA9",                      // two-byte characters
        "\xE4\xBD\xA0\xE5\xA5\xBD, world",        // three-byte, then ASCII
        "abcdefgh\xF0\x9F\x98\x80",               // a pair after a full ASCII word
        "\xFF",                                   // never a lead byte
        "abc\x80xyz",                             // a lone continuation byte
        "abcdefg\xE4\xBD",                        // cut short at the end, across a word
        "\xE4\xBDz\xE5\xA5\xBD",                  // cut short before ASCII, then well formed
        "\xC0\x80",                               // overlong
        "\xED\xA0\x80",                           // an encoded surrogate
        "\xF4\x90\x80\x80",                       // past U+10FFFF
        "\xF0\x9F\x98",                           // a cut pair
        "\xEF\xBF\xBE\xEF\xBF\xBF",               // noncharacters are characters
        "\xE0\xA4\xB9 \xED\x9F\xBF \xEA\xB0\x80", // E0 and ED leads, Hangul
        "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8\xAD"
        "a",                                                            // a pair between Chinese characters
        "a\xC3",                                                        // a two-byte character cut at the end
        "\xE4\x41\x80",                                                 // a lead, then ASCII where its trail belongs
        "\xC3\xA9\xE4\xB8\xAD\xC2\x80\xDF\xBF\xE1\x80\x80\xEF\xBF\xBD", // edges of each length
        "\xF0\x9F\x98\x80\xC3\xA9\xE4\xBD\xA0"
        "abc\xFE", // well formed, then ill formed at the end
    };
    std::u16string reused(64, u'#');
    for (const std::string& text : texts) {
        SCOPED_TRACE(printable(text));
        rx::assignUtf16(reused, text);
        EXPECT_EQ(reused, fd::text::toUtf16(text));
    }
    rx::assignUtf16(reused, "a\xFF"
                            "b");
    EXPECT_EQ(reused, u"a\uFFFDb");
}

TEST(RegexConversion, EveryLeadByteAndBoundaryTrailAgreesWithText)
{
    // Each lead byte followed by two bytes from either side of every
    // boundary the decoders check, each case converted on its own (the fast
    // path gives up on the rest of a text at its first unusual byte).
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                   0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    std::u16string units;
    int disagreements = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned char second : edges) {
            for (unsigned char third : edges) {
                std::string text = "\xE4\xB8\xAD";
                text += {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third), 'a'};
                rx::assignUtf16(units, text);
                if (units != fd::text::toUtf16(text) && ++disagreements <= 5)
                    ADD_FAILURE() << printable(text);
            }
        }
    }
    EXPECT_EQ(disagreements, 0);

    // Every character of the basic plane, and back.
    std::u16string plane;
    for (char32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            plane += static_cast<char16_t>(c);
    std::string encoded = rx::toUtf8(plane);
    EXPECT_EQ(encoded, fd::text::toUtf8(plane));
    rx::assignUtf16(units, encoded);
    EXPECT_EQ(units, plane);
}

TEST(RegexConversion, Utf16ToUtf8AgreesWithText)
{
    const std::vector<std::u16string> units = {
        u"",
        u"abc",
        u"abcd",
        u"abcde\u00E9",
        u"\u4F60\u597D, world",
        u"abcd\U0001F600",
        std::u16string(1, char16_t(0xD83D)),                 // a lone high surrogate
        u"ab" + std::u16string(1, char16_t(0xDE00)) + u"cd", // a lone low surrogate
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)},  // a pair the wrong way round
        u"\u00E9" + std::u16string(1, char16_t(0xD83D)),     // well formed, then a cut pair
        std::u16string{u'a', char16_t(0x80), u'b'},
    };
    for (const std::u16string& u : units) {
        SCOPED_TRACE(printable(fd::text::toUtf8(u)));
        std::string appended = "head:";
        rx::appendUtf8(appended, u);
        EXPECT_EQ(appended, "head:" + fd::text::toUtf8(u));
        EXPECT_EQ(rx::toUtf8(u), fd::text::toUtf8(u));
    }
    EXPECT_EQ(rx::toUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
}

TEST(RegexConversion, OperationsSeeTheSameUnitsOnEveryKindOfText)
{
    // Positions are UTF-16 units whichever conversion path the subject took.
    EXPECT_EQ(R::rangeOfRegex("abc\x80xyz", "x"), (Range{4, 1}));
    EXPECT_EQ(R::rangeOfRegex("\xE4\xBD\xA0\xE5\xA5\xBD!", "!"), (Range{2, 1}));
    EXPECT_EQ(R::stringByMatching("abc\xFFxyz", "\\uFFFD(.)", 1), "x");
    // A range that splits a pair hands back the replacement character.
    EXPECT_EQ(R::stringByMatching("\xF0\x9F\x98\x80", ".*", Range{0, 1}), "\xEF\xBF\xBD");
    EXPECT_EQ(R::componentsMatchedByRegex("\xC3\xA9t\xC3\xA9 caf\xC3\xA9", "\\w+"),
              (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"}));
    EXPECT_EQ(R::stringByReplacingOccurrencesOfRegex("\xE4\xBD\xA0\xE5\xA5\xBD world", "(\\S+) (\\S+)", "$2 $1"),
              "world \xE4\xBD\xA0\xE5\xA5\xBD");
}

TEST(RegexConversion, ReplacingReusesItsBufferAcrossSizes)
{
    // Large, small, growing past the first estimate, then small again: every
    // result is built from this call's text alone.
    struct Case {
        std::size_t length;
        const char* replacement;
        std::size_t copies; // of the subject's 'a's in the result, per 'a'
    };
    const Case cases[] = {
        {70000, "$0", 1}, {3, "$0$0", 2}, {40, "$0$0$0$0$0$0$0$0", 8}, {70000, "$0$0", 2}, {1, "", 0}, {5, "$0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string subject(c.length, 'a');
        subject += "|end";
        auto out = R::stringByReplacingOccurrencesOfRegex(subject, "a", c.replacement);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, std::string(c.length * c.copies, 'a') + "|end");
    }
    std::string receiver = "x1y22z";
    EXPECT_EQ(R::replaceOccurrencesOfRegex(receiver, "\\d+", "<$0>"), 2);
    EXPECT_EQ(receiver, "x<1>y<22>z");
}

} // namespace
} // namespace tov
