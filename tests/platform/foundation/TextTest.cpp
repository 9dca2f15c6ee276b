// UTF-16 counting over UTF-8 text: lengths, indexes, substrings, search,
// comparison, case, trimming, splitting, percent escapes and UTF-8 repair.
#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tov::fd::text;

namespace {

// "a", "中" (3 bytes), "😀" (4 bytes, a surrogate pair), "b": 5 UTF-16 units.
const std::string kMixed = "a\xE4\xB8\xAD\xF0\x9F\x98\x80" "b";
const std::string kFFFD = "\xEF\xBF\xBD";

} // namespace

TEST(Text, Utf16LengthCountsSurrogatePairsAndIllFormedBytes)
{
    struct Case {
        std::string text;
        std::uint32_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2},                // 中文
        {"\xF0\x9F\x98\x80", 2},                        // 😀
        {kMixed, 5},
        {"\xC3\xA9", 1},                                // é
        {std::string(100, 'x'), 100},                   // the 8-byte ASCII path
        {std::string(13, 'x') + "\xF0\x9F\x98\x80" + std::string(9, 'y'), 24},
        {"\xFF", 1},                                    // never a UTF-8 byte
        {"\xE4\xB8", 1},                                // truncated: one maximal subpart
        {"a\xC3", 2},
        {"\xF0\x9F\x98", 1},
        {"\xED\xA0\x80", 3},                            // an encoded surrogate is three bad bytes
        {"\xC0\x80", 2},                                // overlong
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(Text, EscapeMarkupReplacesTheFiveSpecialCharacters)
{
    EXPECT_EQ(escapeMarkup("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(escapeMarkup("数学 &amp;"), "数学 &amp;amp;") << "an entity is escaped again";
    EXPECT_EQ(escapeMarkup(""), "");
}

TEST(Text, Utf16UnitAtGivesBothHalvesOfAPair)
{
    EXPECT_EQ(utf16UnitAt(kMixed, 0), u'a');
    EXPECT_EQ(utf16UnitAt(kMixed, 1), char16_t(0x4E2D));
    EXPECT_EQ(utf16UnitAt(kMixed, 2), char16_t(0xD83D));
    EXPECT_EQ(utf16UnitAt(kMixed, 3), char16_t(0xDE00));
    EXPECT_EQ(utf16UnitAt(kMixed, 4), u'b');
    EXPECT_EQ(utf16UnitAt(kMixed, 5), std::nullopt);
    EXPECT_EQ(utf16UnitAt("", 0), std::nullopt);
    EXPECT_EQ(utf16UnitAt("\xFF", 0), char16_t(0xFFFD));
}

TEST(Text, Utf16ConversionRoundTripsAndReplacesBadInput)
{
    for (const std::string& s : {std::string(), std::string("plain"), kMixed, std::string("\xE2\x80\xA8\xEF\xBF\xBF")})
        EXPECT_EQ(toUtf8(toUtf16(s)), s);
    EXPECT_EQ(toUtf16(kMixed), std::u16string(u"a\u4E2D\xD83D\xDE00" u"b"));
    EXPECT_EQ(toUtf16("a\xFF"), std::u16string(u"a\xFFFD"));

    struct Case {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"\xD83D", kFFFD},                          // lone high half
        {u"\xDE00x", kFFFD + "x"},                   // lone low half
        {u"\xDE00\xD83D", kFFFD + kFFFD},            // pair in the wrong order
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toUtf8(c.units), c.utf8);
}

TEST(Text, IndexAndByteOffsetConversions)
{
    // Byte offsets in kMixed: a@0, 中@1, 😀@4, b@8, end@9.
    struct Case {
        std::uint32_t index;
        std::size_t byte;
    } toByte[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 8}, {5, 9}, {99, 9}, {kNotFound, 9}};
    for (const Case& c : toByte)
        EXPECT_EQ(utf8Offset(kMixed, c.index), c.byte) << c.index;

    struct Back {
        std::size_t byte;
        std::uint32_t index;
    } toIndex[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 2}, {8, 4}, {9, 5}, {1000, 5}};
    for (const Back& c : toIndex)
        EXPECT_EQ(utf16Index(kMixed, c.byte), c.index) << c.byte;
}

TEST(Text, SubstringByRangeClampsAndNeverSplitsIntoBadUtf8)
{
    struct Case {
        Range range;
        std::string expected;
    } cases[] = {
        {{0, 1}, "a"},
        {{1, 1}, "\xE4\xB8\xAD"},
        {{2, 2}, "\xF0\x9F\x98\x80"},
        {{2, 1}, kFFFD},                 // only the high half
        {{3, 1}, kFFFD},                 // only the low half
        {{3, 2}, kFFFD + "b"},
        {{1, 2}, "\xE4\xB8\xAD" + kFFFD},
        {{0, 5}, kMixed},
        {{4, 10}, "b"},
        {{1, UINT32_MAX}, kMixed.substr(1)}, // location + length overflows 32 bits
        {{3, 0}, ""},
        {{5, 1}, ""},
        {{100, 5}, ""},
        {kNotFoundRange, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(substring(kMixed, c.range), c.expected) << c.range.location << "," << c.range.length;

    EXPECT_EQ(substringFrom(kMixed, 3), kFFFD + "b");
    EXPECT_EQ(substringFrom(kMixed, 0), kMixed);
    EXPECT_EQ(substringFrom(kMixed, 9), "");
    EXPECT_EQ(substringTo(kMixed, 3), "a\xE4\xB8\xAD" + kFFFD);
    EXPECT_EQ(substringTo(kMixed, 0), "");
    EXPECT_EQ(substringTo(kMixed, 50), kMixed);
}

TEST(Text, EverySubstringHasTheClampedLengthAndIsWellFormed)
{
    const std::uint32_t total = utf16Length(kMixed);
    for (std::uint32_t location = 0; location <= total + 1; ++location) {
        for (std::uint32_t length = 0; length <= total + 1; ++length) {
            std::string piece = substring(kMixed, Range{location, length});
            std::uint32_t available = location < total ? total - location : 0;
            EXPECT_EQ(utf16Length(piece), std::min(length, available)) << location << "," << length;
            EXPECT_TRUE(isValidUtf8(piece));
        }
    }
}

TEST(Text, RangeOfStringWithOptions)
{
    const std::string smileys = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80" "c";
    struct Case {
        std::string text;
        std::string needle;
        SearchOptions options;
        Range expected;
    } cases[] = {
        {"hello world", "o", SearchOptions::None, {4, 1}},
        {"hello world", "o", SearchOptions::Backwards, {7, 1}},
        {"hello world", "world", SearchOptions::None, {6, 5}},
        {"hello", "L", SearchOptions::None, kNotFoundRange},
        {"hello", "L", SearchOptions::CaseInsensitive, {2, 1}},
        {"hello", "L", SearchOptions::CaseInsensitive | SearchOptions::Backwards, {3, 1}},
        {"Hello World", "WORLD", SearchOptions::CaseInsensitive, {6, 5}},
        {smileys, "\xF0\x9F\x98\x80", SearchOptions::None, {1, 2}},
        {smileys, "\xF0\x9F\x98\x80", SearchOptions::Backwards, {4, 2}},
        {smileys, "c", SearchOptions::None, {6, 1}},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x96\x87", SearchOptions::None, {1, 1}},
        {"abcabc", "abc", SearchOptions::Anchored, {0, 3}},
        {"xabc", "abc", SearchOptions::Anchored, kNotFoundRange},
        {"abcabc", "abc", SearchOptions::Anchored | SearchOptions::Backwards, {3, 3}},
        {"abcx", "abc", SearchOptions::Anchored | SearchOptions::Backwards, kNotFoundRange},
        {"ABCdef", "abc", SearchOptions::Anchored | SearchOptions::CaseInsensitive, {0, 3}},
        {"abc", "", SearchOptions::None, kNotFoundRange}, // the empty needle is never found
        {"", "a", SearchOptions::None, kNotFoundRange},
        {"ab", "abc", SearchOptions::None, kNotFoundRange},
        {"\xC3\x89", "\xC3\xA9", SearchOptions::CaseInsensitive, kNotFoundRange}, // É vs é: no folding
        {"\xE4\xB8\xAD", "\xB8\xAD", SearchOptions::None, kNotFoundRange},       // not inside a character
    };
    for (const Case& c : cases)
        EXPECT_EQ(rangeOfString(c.text, c.needle, c.options), c.expected) << c.text << " / " << c.needle;
}

TEST(Text, PrefixAndSuffixFollowThePhoneForEmptyArguments)
{
    struct Case {
        std::string text;
        std::string affix;
        bool prefix;
        bool suffix;
    } cases[] = {
        {"abc", "ab", true, false},
        {"abc", "bc", false, true},
        {"abc", "abc", true, true},
        {"abc", "", false, false},
        {"", "", false, false},
        {"abc", "abcd", false, false},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasPrefix(c.text, c.affix), c.prefix) << c.text << " / " << c.affix;
        EXPECT_EQ(hasSuffix(c.text, c.affix), c.suffix) << c.text << " / " << c.affix;
    }
}

TEST(Text, CaseInsensitiveCompareFoldsAsciiOnly)
{
    auto sign = [](std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; };
    struct Case {
        std::string a;
        std::string b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0},
        {"", "", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"abc", "abcd", -1},
        {"appkey", "AppSecret", -1},
        {"_", "a", -1},                           // letters fold to lower case
        {"_", "A", -1},
        {"\xC3\xA9", "\xC3\x89", 1},             // é vs É: not folded, by code
        {"a", "\xC3\xA9", -1},
        {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", -1}, // 😀 < U+FF01 in UTF-16 order, unlike byte order
        {"x\xF0\x9F\x98\x80", "X\xEF\xBC\x81", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(caseInsensitiveCompare(c.a, c.b)), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(sign(caseInsensitiveCompare(c.b, c.a)), -c.expected) << c.b << " / " << c.a;
        EXPECT_EQ(caseInsensitiveEquals(c.a, c.b), c.expected == 0) << c.a << " / " << c.b;
    }
}

TEST(Text, CaseMapping)
{
    EXPECT_EQ(asciiLowercase("\xC3\x80" "BC-Z"), "\xC3\x80" "bc-z"); // À stays
    EXPECT_EQ(asciiUppercase("\xC3\xA0" "bc-z"), "\xC3\xA0" "BC-Z");
    struct Case {
        std::string text;
        std::string lower;
        std::string upper;
    } cases[] = {
        {"MiXeD 123", "mixed 123", "MIXED 123"},
        {"\xC3\x80" "BC", "\xC3\xA0" "bc", "\xC3\x80" "BC"},                       // ÀBC
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                        // ß
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",   // final sigma
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
        {"\xE4\xB8\xAD" "Ab", "\xE4\xB8\xAD" "ab", "\xE4\xB8\xAD" "AB"},
        {"A\xFF", "a" + kFFFD, "A" + kFFFD},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowercase(c.text), c.lower) << c.text;
        EXPECT_EQ(uppercase(c.text), c.upper) << c.text;
    }
}

TEST(Text, TrimBySets)
{
    struct Case {
        std::string text;
        CharacterSet set;
        std::string expected;
    } cases[] = {
        {"  a b  ", CharacterSet::Whitespace, "a b"},
        {"\t a \n", CharacterSet::Whitespace, "a \n"},
        {"\t a \n", CharacterSet::WhitespaceAndNewlines, "a"},
        {"\r\n\v\f", CharacterSet::WhitespaceAndNewlines, ""},
        {"\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80", CharacterSet::Whitespace, "\xE4\xB8\xAD"}, // ideographic space
        {"\xC2\xA0x\xC2\xA0", CharacterSet::Whitespace, "x"},                               // no-break space
        {"\xE2\x80\xA8x\xE2\x80\xA9", CharacterSet::Whitespace, "\xE2\x80\xA8x\xE2\x80\xA9"},
        {"\xE2\x80\xA8x\xE2\x80\xA9", CharacterSet::WhitespaceAndNewlines, "x"},
        {"\xC2\x85x", CharacterSet::WhitespaceAndNewlines, "x"}, // U+0085
        {"\xC2\x85x", CharacterSet::Whitespace, "\xC2\x85x"},
        {"", CharacterSet::Whitespace, ""},
        {"   ", CharacterSet::Whitespace, ""},
        {" null ", CharacterSet::WhitespaceAndNewlines, "null"},
        {"\xFF a ", CharacterSet::Whitespace, "\xFF a"}, // an ill-formed byte is never trimmed
        {" a \xE4\xB8", CharacterSet::Whitespace, "a \xE4\xB8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim(c.text, c.set), c.expected) << c.text;
}

TEST(Text, TrimCustomCharacters)
{
    struct Case {
        std::string text;
        std::string characters;
        std::string expected;
    } cases[] = {
        {"--a-b--", "-", "a-b"},
        {"xyaxy", "yx", "a"},
        {"\xE3\x80\x8A\xE6\xA0\x87\xE3\x80\x8B", "\xE3\x80\x8A\xE3\x80\x8B", "\xE6\xA0\x87"}, // 《标》
        {"\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "a"},
        {"xyx", "", "xyx"},
        {"aaa", "a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimCharacters(c.text, c.characters), c.expected) << c.text;
}

TEST(Text, SplitBySeparator)
{
    using V = std::vector<std::string_view>;
    struct Case {
        std::string text;
        std::string separator;
        V expected;
    } cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"abc", "", {"abc"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"\xE4\xB8\xAD\xEF\xBC\x8C\xE6\x96\x87", "\xEF\xBC\x8C", {"\xE4\xB8\xAD", "\xE6\x96\x87"}}, // 中，文
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.text, c.separator), c.expected) << c.text;
}

TEST(Text, ReplaceOccurrences)
{
    struct Case {
        std::string text;
        std::string target;
        std::string replacement;
        std::string expected;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"abc", "b", "", "ac"},
        {"abc", "z", "y", "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD", "\xE4\xB8\xAD", "zh", "zh\xE6\x96\x87zh"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaceOccurrences(c.text, c.target, c.replacement), c.expected) << c.text;
}

TEST(Text, PercentEscapeSets)
{
    struct Case {
        std::string text;
        const ByteSet* allowed;
        std::string expected;
    } cases[] = {
        {"a b&c=d+e?f#g", &kUrlQueryValueAllowed, "a%20b%26c%3Dd%2Be%3Ff%23g"},
        {"/p:@!$'()*,;-._~", &kUrlQueryValueAllowed, "/p:@!$'()*,;-._~"},
        {"100%", &kUrlQueryValueAllowed, "100%25"},
        {"\xE4\xB8\xAD", &kUrlQueryValueAllowed, "%E4%B8%AD"},
        {"a/b c", &kUrlPathAllowed, "a/b%20c"},
        {"a&b=c+d;e", &kUrlPathAllowed, "a&b=c+d;e"},
        {"a?b#c", &kUrlPathAllowed, "a%3Fb%23c"},
        {"a-b_c.d~e", &kUrlFormAllowed, "a-b_c.d%7Ee"},
        {"a/b:c", &kUrlFormAllowed, "a%2Fb%3Ac"},
        {std::string("\xFF\0", 2), &kUrlFormAllowed, "%FF%00"},
        {"", &kUrlFormAllowed, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentEscape(c.text, *c.allowed), c.expected) << c.text;
}

TEST(Text, PercentEscapeRoundTrips)
{
    const std::string texts[] = {"", "plain", "a b&c=d+e?f#g%", kMixed, "\xE5\xAD\xA6\xE6\xA0\xA1 100%"};
    for (const ByteSet* set : {&kUrlQueryValueAllowed, &kUrlPathAllowed, &kUrlFormAllowed}) {
        for (const std::string& t : texts)
            EXPECT_EQ(percentUnescape(percentEscape(t, *set)), t) << t;
    }
}

TEST(Text, PercentUnescapeRejectsMalformedInput)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"%41%42", "AB"},
        {"a%2fb", "a/b"},
        {"a+b", "a+b"},
        {"%E4%B8%AD", "\xE4\xB8\xAD"},
        {"%00", std::string(1, '\0')},
        {"", ""},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"abc%", std::nullopt},
        {"%G1", std::nullopt},
        {"%1G", std::nullopt},
        {"%E4%B8", std::nullopt}, // decodes to a broken character
        {"%FF", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentUnescape(c.text), c.expected) << c.text;
}

TEST(Text, Utf8ValidityAndRepair)
{
    struct Case {
        std::string text;
        std::string repaired; // equal to text when valid
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {kMixed, kMixed},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},         // U+10FFFF
        {"a\xFF" "b", "a" + kFFFD + "b"},
        {"\xE4\xB8", kFFFD},                              // truncated
        {"\xE4\xB8" "a", kFFFD + "a"},
        {"\xF0\x9F\x98", kFFFD},
        {"\xC0\x80", kFFFD + kFFFD},                      // overlong NUL
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},          // surrogate
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD}, // beyond U+10FFFF
        {"\x80", kFFFD},
        {std::string(13, 'x') + "\xFE" + std::string(10, 'y'), std::string(13, 'x') + kFFFD + std::string(10, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.text == c.repaired) << c.text;
        EXPECT_EQ(repairUtf8(c.text), c.repaired) << c.text;
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.text)));
        EXPECT_EQ(utf16Length(c.text), utf16Length(c.repaired)) << c.text;
    }
}

TEST(Text, FoldingIgnoresCaseAndDiacritics)
{
    EXPECT_EQ(foldCaseAndDiacritics("Crème BRÛLÉE"), U"creme brulee");
    EXPECT_EQ(foldCaseAndDiacritics("Ångström"), foldCaseAndDiacritics("angstrom"));
    EXPECT_EQ(foldCaseAndDiacritics("中文"), U"中文");
    EXPECT_EQ(foldCaseAndDiacritics(""), U"");
}
