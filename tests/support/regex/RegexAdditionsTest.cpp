// Matching, splitting, replacing and enumerating with the regular-expression operations.
#include "support/regex/RegexAdditions.h"
#include "support/regex/RxExpressionCache.h"
#include "support/regex/RxLowMemoryWarningObserver.h"

#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <unicode/utypes.h>

#include <string>
#include <vector>

namespace tov {
namespace {

using fd::text::kNotFoundRange;
using fd::text::Range;
using Strings = std::vector<std::string>;
using R = RegexAdditions;

// Runs the regular-expression operations on small subjects and checks results, positions, errors
// and caching. Two forms of call are covered: short ones that answer a plain value and fold
// failures into an empty result, and long ones taking options and a range that answer a value or
// an fd::Error. Tests of the long form check ok() before reading the value. The later tests change
// buffers, fill the caches and post a memory warning to make sure that cached data does not change
// an answer. This helper gives failed expectations a readable error text.
std::string describe(const fd::Error& e)
{
    return e.domain() + ": " + e.localizedDescription();
}

TEST(RegexMatch, FindsRangesInUtf16Units)
{
    // capture is 0 for the whole match and 1 or more for a group. expected counts UTF-16 units,
    // although the subjects are written as UTF-8 bytes.
    struct Case {
        const char* subject;
        const char* regex;
        int capture;
        Range expected;
    };
    // In the emoji row the first character takes units 0 and 1, a is unit 2 and b is unit 3,
    // although b is byte 5 of the UTF-8 text.
    const Case cases[] = {
        {"hello world", "o w", 0, {4, 3}},
        {"hello world", "x", 0, kNotFoundRange},
        {"\xF0\x9F\x98\x80"
         "ab",
         "b",
         0,
         {3, 1}},                                        // an emoji is two units
        {"\xC3\xA9t\xC3\xA9", "t(\xC3\xA9)", 1, {2, 1}}, // "été"
        {"key=value", "(\\w+)=(\\w+)", 2, {4, 5}},
        {"ab", "a(x)?b", 1, kNotFoundRange}, // group that took no part
        {"", "^$", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " ~ " + c.regex);
        EXPECT_EQ(R::rangeOfRegex(c.subject, c.regex, c.capture), c.expected);
    }
}

TEST(RegexMatch, IsMatchedWithinTheRange)
{
    EXPECT_TRUE(R::isMatchedByRegex("abc", "b"));
    EXPECT_FALSE(R::isMatchedByRegex("abc", "d"));
    // The range covers just the c at position 2, so the b before it is out of reach.
    EXPECT_FALSE(R::isMatchedByRegex("abc", "b", Range{2, 1}));
    EXPECT_TRUE(R::isMatchedByRegex("", "x*"));
    // An expression that does not compile answers false, the same as no match; use the long form
    // to tell them apart.
    EXPECT_FALSE(R::isMatchedByRegex("abc", "("));
}

TEST(RegexMatch, StringByMatchingAnswersNothingWhenNotFound)
{
    EXPECT_EQ(R::stringByMatching("price: 42 EUR", "\\d+"), "42");
    EXPECT_EQ(R::stringByMatching("price: 42 EUR", "(\\d+) (\\w+)", 2), "EUR");
    // nullopt stands for no match, so it can be told from a match of zero length, which gives an
    // empty string.
    EXPECT_EQ(R::stringByMatching("no digits", "\\d+"), std::nullopt);
    // An empty match is found and gives an empty string.
    EXPECT_EQ(R::stringByMatching("abc", "x*"), "");
    // A match inside a range; positions stay those of the whole string.
    EXPECT_EQ(R::stringByMatching("a1 b2 c3", "\\w\\d", Range{3, 5}), "b2");
    // The range starts at 3 and the match is reported at 3, not 0: positions are not counted from
    // the start of the range.
    EXPECT_EQ(R::rangeOfRegex("a1 b2 c3", "\\w\\d", Range{3, 5}), (Range{3, 2}));
}

TEST(RegexMatch, RangeIsTheWholeTextForAnchors)
{
    // ICU sees only the range, so anchors match at the range's ends.
    EXPECT_EQ(R::rangeOfRegex("xxabcxx", "^abc$", Range{2, 3}), (Range{2, 3}));
    // Without a range the anchors stand at the ends of the whole text, where xx keeps the
    // expression from matching.
    EXPECT_EQ(R::rangeOfRegex("xxabcxx", "^abc$"), kNotFoundRange);
}

TEST(RegexMatch, OptionsGoToICU)
{
    // With options and a range the call answers a value or an error, so ok() is checked before the
    // result is read.
    auto caseless = R::isMatchedByRegex("HELLO", "hello", kRxCaseInsensitive, kRxWholeString);
    ASSERT_TRUE(caseless.ok());
    EXPECT_TRUE(*caseless);
    EXPECT_FALSE(R::isMatchedByRegex("HELLO", "hello"));
    // With the multiline option the anchors also match around the line break, so both lines are
    // found.
    auto multiline = R::componentsMatchedByRegex("a\nb", "^\\w$", kRxMultiline, kRxWholeString, 0);
    ASSERT_TRUE(multiline.ok());
    EXPECT_EQ(*multiline, (Strings{"a", "b"}));
}

TEST(RegexComponents, EveryMatchOrNothing)
{
    // Matches are collected from left to right, each search going on after the previous match.
    EXPECT_EQ(R::componentsMatchedByRegex("a1b22c333", "\\d+"), (Strings{"1", "22", "333"}));
    EXPECT_EQ(R::componentsMatchedByRegex("abc", "\\d+"), Strings{});
    // The last argument picks one group per match; here group 2, the text after the equals sign.
    EXPECT_EQ(R::componentsMatchedByRegex("k1=v1;k2=v2", "(\\w+)=(\\w+)", 2), (Strings{"v1", "v2"}));
    // A group that took no part gives an empty string.
    EXPECT_EQ(R::componentsMatchedByRegex("ab a", "a(b)?", 1), (Strings{"b", ""}));
    // Empty matches at every position, the end included.
    EXPECT_EQ(R::componentsMatchedByRegex("ab", "x*"), (Strings{"", "", ""}));
}

TEST(RegexComponents, CaptureComponentsOfTheFirstMatch)
{
    // The second time, 30:40, is ignored. The list starts with the whole match, followed by the
    // groups in order.
    EXPECT_EQ(R::captureComponentsMatchedByRegex("10:20 30:40", "(\\d+):(\\d+)"), (Strings{"10:20", "10", "20"}));
    // The missing group 1 keeps its place as an empty string, so c stays at index 2 and positions
    // match group numbers.
    EXPECT_EQ(R::captureComponentsMatchedByRegex("ac", "a(b)?(c)"), (Strings{"ac", "", "c"}));
    // No match gives an empty list, not a list of empty strings.
    EXPECT_EQ(R::captureComponentsMatchedByRegex("none", "(\\d)"), Strings{});
}

TEST(RegexComponents, ArrayOfCaptureComponentsPerMatch)
{
    // The outer list has one entry per match, and each inner list has the whole match first and
    // then its groups.
    auto all = R::arrayOfCaptureComponentsMatchedByRegex("<img src=\"a.png\"><img src=\"b.jpg\">",
                                                         "<img src=\"([^\"]+)\\.(\\w+)\">");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (Strings{"<img src=\"a.png\">", "a", "png"}));
    EXPECT_EQ(all[1], (Strings{"<img src=\"b.jpg\">", "b", "jpg"}));
    EXPECT_TRUE(R::arrayOfCaptureComponentsMatchedByRegex("none", "(\\d)").empty());
}

TEST(RegexDictionary, KeysTakeTheirCaptures)
{
    // Each pair names a key and the group whose text it receives; group 0 is the whole match.
    RxCaptureDictionary first =
        R::dictionaryByMatchingRegex("name=Ann age=31", "(\\w+)=(\\w+)", {{"key", 1}, {"value", 2}, {"all", 0}});
    EXPECT_EQ(first, (RxCaptureDictionary{{"key", "name"}, {"value", "Ann"}, {"all", "name=Ann"}}));

    // No match: an empty dictionary; a group that took no part: no entry; an empty group: "".
    EXPECT_TRUE(R::dictionaryByMatchingRegex("x", "(\\d)", {{"d", 1}}).empty());
    // Group 1 took no part, so b is absent. Group 3 matched zero characters, so e is present with
    // an empty value.
    EXPECT_EQ(R::dictionaryByMatchingRegex("ac", "a(b)?(c)()", {{"b", 1}, {"c", 2}, {"e", 3}}),
              (RxCaptureDictionary{{"c", "c"}, {"e", ""}}));

    auto every = R::arrayOfDictionariesByMatchingRegex("a=1 b=2", "(\\w)=(\\d)", {{"k", 1}, {"v", 2}});
    ASSERT_EQ(every.size(), 2u);
    EXPECT_EQ(every[1], (RxCaptureDictionary{{"k", "b"}, {"v", "2"}}));
    EXPECT_TRUE(R::arrayOfDictionariesByMatchingRegex("none", "(\\d)", {{"d", 1}}).empty());

    std::vector<std::string> keys{"k", "v"};
    std::vector<int> captures{1, 2};
    // The long form takes keys and group numbers as two parallel arrays with a count, and must
    // give the same dictionaries as the pair form.
    auto arrays = R::arrayOfDictionariesByMatchingRegex("a=1 b=2", "(\\w)=(\\d)", kRxNoOptions, kRxWholeString, keys,
                                                        captures, 2);
    ASSERT_TRUE(arrays.ok());
    EXPECT_EQ(*arrays, every);
}

TEST(RegexDictionary, BadCapturesAreRefused)
{
    // The expression has one group, so 5 is out of range. The text a1 does match: a bad group
    // number is an error in its own right.
    const RxKeyCapture pairs[] = {{"ok", 1}, {"bad", 5}};
    auto result = R::dictionaryByMatchingRegex("a1", "a(\\d)", kRxNoOptions, kRxWholeString, pairs);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain(), "NSInvalidArgumentException");
    // The message counts from 1: the second of the two pairs is at fault.
    EXPECT_NE(result.error().localizedDescription().find(
                  "The capture argument 5 (capture 2 of 2) for key 'bad' is not valid."),
              std::string::npos)
        << describe(result.error());

    // There is one key for a count of 2, so the second key is the missing one, while both group
    // numbers are valid.
    std::vector<std::string> keys{"k"};
    std::vector<int> captures{1, 1};
    auto missingKey = R::dictionaryByMatchingRegex("a1", "a(\\d)", kRxNoOptions, kRxWholeString, keys, captures, 2);
    ASSERT_FALSE(missingKey.ok());
    EXPECT_NE(missingKey.error().localizedDescription().find("The capture key (key 2 of 2) is NULL."),
              std::string::npos);
}

TEST(RegexSplit, PiecesBetweenMatches)
{
    // expected lists the pieces in order, with the groups of each separator directly after the
    // piece in front of it.
    struct Case {
        const char* subject;
        const char* regex;
        Range range;
        Strings expected;
    };
    // In the row a11 the matches at 1 and 2 give the piece a with group 1, then two empty pieces.
    // Dropping the empty end also drops the group of the second match, which leaves a and 1.
    const Case cases[] = {
        {"a,b,c", ",", kRxWholeString, {"a", "b", "c"}},
        {"abc", ",", kRxWholeString, {"abc"}}, // no match: the whole range
        {"", ",", kRxWholeString, {}},         // empty range: nothing
        {"a,b", ",", Range{1, 0}, {}},
        {"a,b,,", ",", kRxWholeString, {"a", "b"}},                    // trailing empty pieces dropped
        {",a", ",", kRxWholeString, {"", "a"}},                        // a leading one stays
        {"a,,b", ",", kRxWholeString, {"a", "", "b"}},                 // and an inner one
        {"a1b2c", "(\\d)", kRxWholeString, {"a", "1", "b", "2", "c"}}, // groups follow their piece
        {"a11", "(\\d)", kRxWholeString, {"a", "1"}},                  // a dropped piece takes its group along
        {"abc", "(?:)", kRxWholeString, {"a", "b", "c"}},              // empty matches where a piece ends make none
        {"a, b ,c", "\\s*,\\s*", kRxWholeString, {"a", "b", "c"}},
        {"x,a,b,y", ",", Range{2, 3}, {"a", "b"}},
        {"\xF0\x9F\x98\x80,\xC3\xA9", ",", kRxWholeString, {"\xF0\x9F\x98\x80", "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.regex);
        // The range limits both where separators are looked for and what is returned: for x,a,b,y
        // the range {2, 3} is a,b, so x and y do not appear.
        EXPECT_EQ(R::componentsSeparatedByRegex(c.subject, c.regex, c.range), c.expected);
    }
}

TEST(RegexReplace, TemplatesUseICUSyntax)
{
    // A null expected text means that the call fails and answers nullopt.
    struct Case {
        const char* subject;
        const char* regex;
        const char* replacement;
        const char* expected;
    };
    // In the template, $1 or ${x} inserts a group and a backslash makes the next character
    // literal, so \$$1 turns 5 into $5. With x* on ab there is an empty match before a, before b
    // and at the end, hence three dashes.
    const Case cases[] = {
        {"John Smith", "(\\w+) (\\w+)", "$2, $1", "Smith, John"},
        {"a-b-c", "-", "+", "a+b+c"},
        {"nothing here", "\\d", "#", "nothing here"},
        {"cost 5", "(\\d)", "\\$$1", "cost $5"},
        {"abc", "", "-", nullptr}, // an empty expression does not compile
        {"ab", "x*", "-", "-a-b-"},
        {"\xF0\x9F\x98\x80!", "!", "?", "\xF0\x9F\x98\x80?"},
        {"aaa", "(?<x>a)", "${x}$0", "aaaaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.regex);
        auto out = R::stringByReplacingOccurrencesOfRegex(c.subject, c.regex, c.replacement);
        // This has to come first: comparing with a null pointer as text would not be valid.
        if (!c.expected) {
            EXPECT_EQ(out, std::nullopt);
            continue;
        }
        EXPECT_EQ(out, c.expected);
    }
}

TEST(RegexReplace, ARangeGivesOnlyTheRangesText)
{
    // The range {3, 2} is the text b2. The result is that piece after replacing, without a1 or c3
    // around it.
    EXPECT_EQ(R::stringByReplacingOccurrencesOfRegex("a1 b2 c3", "\\d", "#", Range{3, 2}), "b#");
}

TEST(RegexReplace, LargeResultsGrowTheBuffer)
{
    // Each a becomes six characters, an angle bracket, four copies and a bracket, so 5000 units
    // grow to 30000.
    std::string subject(5000, 'a');
    auto out = R::stringByReplacingOccurrencesOfRegex(subject, "a", "<$0$0$0$0>");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 5000u * 6);
    // Two full replacements side by side show that nothing was lost or repeated between them at
    // the start.
    EXPECT_EQ(out->substr(0, 12), "<aaaa><aaaa>");
}

TEST(RegexReplace, BadTemplateIsAnICUError)
{
    // The expression compiles and matches; the failure comes from the template, which names group
    // 7 where there is one group.
    auto out = R::stringByReplacingOccurrencesOfRegex("abc", "(b)", "$7", kRxNoOptions, kRxWholeString);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().domain(), kRxICURegexErrorDomain);
    EXPECT_EQ(out.error().code(), U_INDEX_OUTOFBOUNDS_ERROR);
    EXPECT_EQ(out.error().localizedDescription(), "The ICU library returned an unexpected error.");
    // The error carries the template, so a caller can report which text was refused.
    EXPECT_EQ(out.error().userInfo()["RxICURegexReplacementString"].text(), "$7");
}

TEST(RegexReplace, MutableReceiver)
{
    std::string text = "one 1 two 2";
    // The count is the number of replacements made, while the string itself is changed in place.
    EXPECT_EQ(R::replaceOccurrencesOfRegex(text, "\\d", "<$0>"), 2);
    EXPECT_EQ(text, "one <1> two <2>");

    // No match: 0 and the receiver unchanged.
    std::string untouched = "abc";
    // 0 means success without a match, and must be kept apart from -1 for a failure.
    EXPECT_EQ(R::replaceOccurrencesOfRegex(untouched, "\\d", "#"), 0);
    EXPECT_EQ(untouched, "abc");

    // Only the range changes; the text around it stays.
    std::string ranged = "\xF0\x9F\x98\x80 a a a";
    // The emoji takes units 0 and 1 and the space unit 2, so {3, 3} covers the first two letters a
    // and the space between them. The third a at unit 7 stays.
    EXPECT_EQ(R::replaceOccurrencesOfRegex(ranged, "a", "b", Range{3, 3}), 2);
    EXPECT_EQ(ranged, "\xF0\x9F\x98\x80 b b a");

    // A failure answers -1 and leaves the receiver.
    std::string failing = "abc";
    EXPECT_EQ(R::replaceOccurrencesOfRegex(failing, "(", "x"), -1);
    // The range would end at 7 in a text of 3 units. Range errors give -1 just like a bad
    // expression.
    EXPECT_EQ(R::replaceOccurrencesOfRegex(failing, "b", "x", Range{2, 5}), -1);
    EXPECT_EQ(failing, "abc");
}

TEST(RegexReplace, BlockAnswersTakeThePlaceOfMatches)
{
    auto doubled = R::stringByReplacingOccurrencesOfRegex(
        "1 22 333", "\\d+", [](std::size_t count, std::span<const std::string> strings, std::span<const Range>, bool&) {
            // count is the number of strings for this match, the whole match plus its groups, not
            // a running number of matches. Without groups it is 1.
            EXPECT_EQ(count, 1u);
            return std::to_string(std::stoi(strings[0]) * 2);
        });
    EXPECT_EQ(doubled, "2 44 666");

    // Stopping copies the rest unchanged.
    int calls = 0;
    std::string text = "a a a a";
    long count = R::replaceOccurrencesOfRegex(text, "a", [&](std::size_t, auto, auto, bool& stop) {
        // Reads as stop = (++calls == 2). The answer of the call that sets stop is still used, so
        // two letters are replaced.
        stop = ++calls == 2;
        return std::string("X");
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text, "X X a a");

    // The block may change the receiver; the enumeration goes on over the
    // text it started with, and the result replaces the receiver.
    std::string grown = "a b";
    EXPECT_EQ(R::replaceOccurrencesOfRegex(grown, "\\w",
                                           [&](std::size_t, auto strings, auto, bool&) {
                                               // The receiver may reallocate here, yet strings[0]
                                               // is still read on the next line, so the block's
                                               // strings must not point into the receiver.
                                               grown += std::string(100, '!');
                                               return strings[0] + strings[0];
                                           }),
              2);
    // The exclamation marks added by the block are gone, since the final assignment overwrites the
    // receiver.
    EXPECT_EQ(grown, "aa bb");

    // An empty answer removes the match.
    EXPECT_EQ(R::stringByReplacingOccurrencesOfRegex("a1b2", "\\d",
                                                     [](std::size_t, auto, auto, bool&) { return std::string(); }),
              "ab");
}

TEST(RegexEnumerate, MatchesWithStringsAndRanges)
{
    std::vector<Strings> seen;
    std::vector<std::vector<Range>> ranges;
    bool ok = R::enumerateStringsMatchedByRegex("x=1, y=, z=3", "(\\w)=(\\d)?",
                                                [&](std::size_t count, auto strings, auto captured, bool&) {
                                                    // The whole match and two groups make 3, and the
                                                    // count stays 3 for y=, where group 2 took no part.
                                                    EXPECT_EQ(count, 3u);
                                                    // The spans are copied into containers of the test's
                                                    // own, so the checks below do not depend on how long
                                                    // the block's arguments live.
                                                    seen.emplace_back(strings.begin(), strings.end());
                                                    ranges.emplace_back(captured.begin(), captured.end());
                                                });
    EXPECT_TRUE(ok);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Strings{"x=1", "x", "1"}));
    // An absent group gives an empty string here, which looks the same as an empty group; the
    // ranges below tell them apart.
    EXPECT_EQ(seen[1], (Strings{"y=", "y", ""}));
    // y is at unit 5, so the whole match is {5, 2} and group 1 is {5, 1}. The absent group 2 has
    // the not-found range.
    EXPECT_EQ(ranges[1], (std::vector<Range>{{5, 2}, {5, 1}, kNotFoundRange}));
    EXPECT_EQ(seen[2], (Strings{"z=3", "z", "3"}));
}

TEST(RegexEnumerate, StopEndsAndOptionsShapeTheArguments)
{
    int calls = 0;
    // Stopping early counts as success, so the call still answers true.
    EXPECT_TRUE(R::enumerateStringsMatchedByRegex("aaaa", "a",
                                                  [&](std::size_t, auto, auto, bool& stop) { stop = ++calls == 3; }));
    EXPECT_EQ(calls, 3);

    std::vector<Range> only;
    auto rangesOnly = R::enumerateStringsMatchedByRegex(
        "ab ab", "b", kRxNoOptions, kRxWholeString, kRxEnumerationRangesOnly,
        [&](std::size_t, std::span<const std::string> strings, std::span<const Range> r, bool&) {
            // With this option the strings span is empty, so a block must not index it and has to
            // work from the ranges.
            EXPECT_TRUE(strings.empty());
            // Index 0 is the whole match, as it is for the strings.
            only.push_back(r[0]);
        });
    EXPECT_TRUE(rangesOnly.ok());
    EXPECT_EQ(only, (std::vector<Range>{{1, 1}, {4, 1}}));

    Strings reused;
    auto fast = R::enumerateStringsMatchedByRegex(
        "a1 b2", "\\w\\d", kRxNoOptions, kRxWholeString, kRxEnumerationReusedStrings,
        [&](std::size_t, auto strings, auto, bool&) { reused.push_back(strings[0]); });
    EXPECT_TRUE(fast.ok());
    EXPECT_EQ(reused, (Strings{"a1", "b2"}));
}

TEST(RegexEnumerate, BadEnumerationOptionsAreRefused)
{
    // replacing chooses which operation receives the options, because a flag can be valid for one
    // and refused by the other.
    struct Case {
        RxRegexEnumerationOptions options;
        bool replacing;
        bool valid;
    };
    // Ranges-only and reused strings exclude each other, and the hand-over flag is accepted just
    // for replacing. The last two rows use bits outside the named options, which are refused for
    // both operations.
    const Case cases[] = {
        {kRxEnumerationNoOptions, false, true},
        {kRxEnumerationRangesOnly, false, true},
        {kRxEnumerationReusedStrings, false, true},
        {kRxEnumerationRangesOnly | kRxEnumerationReusedStrings, false, false},
        {kRxEnumerationHandOverReplacement, false, false},
        {kRxEnumerationHandOverReplacement, true, true},
        {1u, false, false},
        {1u << 12, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Starts as a success, so a replacement that works leaves it alone and one check below
        // serves both branches.
        fd::ErrorOr<void> result = fd::ErrorOr<void>();
        if (c.replacing) {
            // The two operations answer different types, so the error is moved into result to be
            // compared in one place.
            auto replaced =
                R::stringByReplacingOccurrencesOfRegex("ab", "a", kRxNoOptions, kRxWholeString, c.options,
                                                       [](std::size_t, auto, auto, bool&) { return std::string("x"); });
            if (!replaced)
                result = replaced.error();
            else
                EXPECT_EQ(*replaced, "xb");
        } else {
            // The block does nothing, because this row is about whether the options are accepted.
            result = R::enumerateStringsMatchedByRegex("ab", "a", kRxNoOptions, kRxWholeString, c.options,
                                                       [](std::size_t, auto, auto, bool&) {});
        }
        EXPECT_EQ(result.ok(), c.valid);
        if (!result.ok()) {
            EXPECT_EQ(result.error().domain(), "NSInvalidArgumentException");
            EXPECT_NE(
                result.error().localizedDescription().find("The RxRegexEnumerationOptions argument is not valid."),
                std::string::npos);
        }
    }
}

TEST(RegexEnumerate, SeparatedPiecesFollowSplit)
{
    Strings pieces;
    // Two for each piece: the piece itself and the one group of the expression, even where the
    // separator is a comma and the group is absent.
    std::vector<std::size_t> counts;
    EXPECT_TRUE(
        R::enumerateStringsSeparatedByRegex("a1b2,,", "(\\d)|,", [&](std::size_t count, auto strings, auto, bool&) {
            counts.push_back(count);
            // strings[0] is the piece and strings[1] the group of the separator that follows it.
            pieces.push_back(strings[0] + "|" + strings[1]);
        }));
    // Pieces "a" (group "1"), "b" (group "2"); the trailing empty pieces are dropped.
    EXPECT_EQ(pieces, (Strings{"a|1", "b|2"}));
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2}));

    Strings rest;
    EXPECT_TRUE(R::enumerateStringsSeparatedByRegex(
        "x,,y", ",", [&](std::size_t, auto strings, auto, bool&) { rest.push_back(strings[0]); }));
    // The empty piece between the commas stays, because something follows it.
    EXPECT_EQ(rest, (Strings{"x", "", "y"}));
}

TEST(RegexEnumerate, BlocksMayUseTheOperationsThemselves)
{
    // The block runs more operations, on the same expression and on other
    // subjects, without disturbing the enumeration around it.
    Strings words;
    EXPECT_TRUE(R::enumerateStringsMatchedByRegex("ab1 cd2 ef3", "\\w+", [&](std::size_t, auto strings, auto, bool&) {
        // Uses the very expression of the outer enumeration on another subject, which would move
        // the outer position if both shared one matcher state.
        EXPECT_EQ(R::componentsMatchedByRegex("zz yy", "\\w+").size(), 2u);
        // Ten different subjects put pressure on the subject cache while the outer text is still
        // in use.
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(R::isMatchedByRegex("subject " + std::to_string(i), "\\d"));
        // strings[0] is read after the nested calls, so it must still hold the outer match. Each
        // word contains a digit, so the result can be dereferenced.
        words.push_back(*R::stringByMatching(strings[0], "\\d"));
    }));
    EXPECT_EQ(words, (Strings{"1", "2", "3"}));
}

TEST(RegexErrors, InvalidExpression)
{
    // -1 marks an expression that does not compile, since 0 is a valid count for one without
    // groups.
    EXPECT_EQ(R::captureCountForRegex("(a"), -1);
    // Nested groups count too: (a), (b(c)) and (c) make three.
    EXPECT_EQ(R::captureCount("(a)(b(c))"), 3);
    // The lower bound 2 is above the upper bound 1, so the repeat is refused.
    EXPECT_FALSE(R::isRegexValid("a{2,1}"));
    EXPECT_TRUE(R::isRegexValid("a{1,2}"));
    // The short forms turn a compile error into their usual empty answer, so these results look
    // like no match.
    EXPECT_EQ(R::stringByMatching("abc", "(b"), std::nullopt);
    EXPECT_EQ(R::rangeOfRegex("abc", "(b"), kNotFoundRange);
    EXPECT_TRUE(R::componentsSeparatedByRegex("abc", "[").empty());

    auto count = R::captureCountForRegex("ab(c", kRxNoOptions);
    ASSERT_FALSE(count.ok());
    const fd::Error& e = count.error();
    EXPECT_EQ(e.domain(), "RxICURegexErrorDomain");
    EXPECT_EQ(e.code(), U_REGEX_MISMATCHED_PAREN);
    EXPECT_EQ(e.localizedDescription(), "There was an error compiling the regular expression.");
    // The error is reported at column 4, the end of the four-character expression, where the
    // closing parenthesis is still missing; the marker is put in at that place.
    EXPECT_EQ(e.userInfo()["NSLocalizedFailureReason"].text(),
              "The error U_REGEX_MISMATCHED_PAREN occurred at line 1, column 4: ab(c<<HERE>>");
    EXPECT_EQ(e.userInfo()["RxICURegexRegex"].text(), "ab(c");
    EXPECT_EQ(e.userInfo()["RxICURegexErrorName"].text(), "U_REGEX_MISMATCHED_PAREN");

    // The long validity check answers an error with the reason, where the short one just says
    // false.
    auto valid = R::isRegexValidWithOptions("(", kRxNoOptions);
    ASSERT_FALSE(valid.ok());
    auto matched = R::stringByMatching("subject", "(", kRxNoOptions, kRxWholeString, 0);
    ASSERT_FALSE(matched.ok());
    // An operation with a subject adds the subject and the range to the error; compiling alone has
    // neither.
    EXPECT_EQ(matched.error().userInfo()["RxICURegexSubjectString"].text(), "subject");
    // The whole-string range is printed as it was passed in, with the largest 32-bit length, not
    // cut down to the 7 units of the subject.
    EXPECT_EQ(matched.error().userInfo()["RxICURegexSubjectRange"].text(), "{0, 4294967295}");
}

TEST(RegexErrors, MisuseOfRangesAndCaptures)
{
    struct Case {
        Range range;
        int capture;
        const char* domain; // nullptr: no error
        const char* text;
    };
    // A range may start at the very end, so {3, 0} is valid and {4, 0} is not. In the row with
    // 0xFFFFFFFF, location plus length is 2 to the power 32, which would wrap to 0 in 32 bits and
    // seem to fit; it must be refused. The expression has one group, so captures 0 and 1 are
    // valid.
    const Case cases[] = {
        {kRxWholeString, 0, nullptr, ""},
        {Range{0, 3}, 1, nullptr, ""},
        {Range{3, 0}, 0, nullptr, ""},
        {Range{0, 4}, 0, "NSRangeException", "Range or index out of bounds."},
        {Range{4, 0}, 0, "NSRangeException", "Range or index out of bounds."},
        {Range{1, 0xFFFFFFFFu}, 0, "NSRangeException", "Range or index out of bounds."},
        {kRxWholeString, 2, "NSInvalidArgumentException", "The capture argument is not valid."},
        {kRxWholeString, -1, "NSInvalidArgumentException", "The capture argument is not valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.location) + "," + std::to_string(c.range.length) + " capture " +
                     std::to_string(c.capture));
        // The subject has 3 units and contains a match, so a failure can come from the range or
        // the capture alone.
        auto found = R::rangeOfRegex("abc", "(b)", kRxNoOptions, c.range, c.capture);
        if (!c.domain) {
            EXPECT_TRUE(found.ok());
            continue;
        }
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().domain(), c.domain);
        // The message begins with the name of the operation, so each misuse text is compared in
        // full.
        EXPECT_EQ(found.error().localizedDescription(), std::string("*** -[RegexAdditions rangeOfRegex]: ") + c.text);
    }
    // The short forms answer the empty result.
    EXPECT_EQ(R::rangeOfRegex("abc", "b", Range{2, 5}), kNotFoundRange);
    // The expression has no groups, so capture 3 is out of range; the short form gives an empty
    // list instead of an error.
    EXPECT_TRUE(R::componentsMatchedByRegex("abc", "b", 3).empty());
}

TEST(RegexErrors, RunawayExpressionsStopAtTheTimeLimit)
{
    // Catastrophic backtracking would run for ages without ICU's time limit.
    std::string subject(40, 'a');
    // The mark keeps $ from matching after the letters. A run of 40 letters can be split into
    // groups in 2 to the power 39 ways, and backtracking would try them before giving up.
    subject += '!';
    auto matched = R::isMatchedByRegex(subject, "(a+)+$", kRxNoOptions, kRxWholeString);
    ASSERT_FALSE(matched.ok());
    EXPECT_EQ(matched.error().domain(), kRxICURegexErrorDomain);
    // A timeout is an error, not a false result, so a caller can tell an undecided match from a
    // failed one.
    EXPECT_EQ(matched.error().code(), U_REGEX_TIME_OUT);
    // The expression compiled, so this reason has no line or column, unlike the one for a syntax
    // error.
    EXPECT_EQ(matched.error().userInfo()["NSLocalizedFailureReason"].text(), "The error U_REGEX_TIME_OUT occurred.");

    // The limit also holds for enumeration, which reports the failure with a different
    // description.
    auto enumerated = R::enumerateStringsMatchedByRegex(subject, "(a+)+$", kRxNoOptions, kRxWholeString,
                                                        kRxEnumerationNoOptions, [](std::size_t, auto, auto, bool&) {});
    ASSERT_FALSE(enumerated.ok());
    EXPECT_EQ(enumerated.error().localizedDescription(), "An unexpected error occurred.");
}

TEST(RegexCache, ResultsFollowTheContentNotTheBuffer)
{
    // The same buffer changed in place must not answer from the cached copy.
    std::string subject = "abc";
    EXPECT_EQ(R::rangeOfRegex(subject, "b"), (Range{1, 1}));
    // The text becomes axb: same object, same length, other content. A lookup by address or length
    // would answer the old position 1.
    subject[1] = 'x';
    subject[2] = 'b';
    EXPECT_EQ(R::rangeOfRegex(subject, "b"), (Range{2, 1}));

    std::string pattern = "a";
    EXPECT_TRUE(R::isMatchedByRegex("cat", pattern));
    // The same check for expressions: z must be compiled, not taken from the entry for a.
    pattern[0] = 'z';
    EXPECT_FALSE(R::isMatchedByRegex("cat", pattern));

    // Same subject, other ranges; options make another expression.
    EXPECT_EQ(R::rangeOfRegex("aXa", "a", Range{1, 2}), (Range{2, 1}));
    // The subject and expression are those of the call before, but the range is different, so a
    // remembered match or range must not be used again.
    EXPECT_EQ(R::rangeOfRegex("aXa", "a", Range{0, 2}), (Range{0, 1}));
    auto caseless = R::rangeOfRegex("aXa", "x", kRxCaseInsensitive, kRxWholeString, 0);
    ASSERT_TRUE(caseless.ok());
    EXPECT_EQ(*caseless, (Range{1, 1}));
    // The caseless version of x was used just before; options must be part of the cache key, or
    // this would find the capital X.
    EXPECT_EQ(R::rangeOfRegex("aXa", "x"), kNotFoundRange);
}

TEST(RegexCache, ManyExpressionsAndSubjectsEvictCorrectly)
{
    // Round 0 fills the caches, round 1 meets entries that may have been evicted, and round 2
    // starts after the strings were cleared. The answers must be the same each time.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            std::string n = std::to_string(i);
            // Subjects range from 6 units to almost 4000 (199 * 20 = 3980 dots), so short and long
            // texts take turns in the cache.
            std::string subject = "item " + n + std::string(static_cast<std::size_t>(i * 20), '.');
            // The number is part of both the expression and the subject, so an answer from a wrong
            // entry would carry a different number.
            ASSERT_EQ(R::stringByMatching(subject, "item (" + n + ")", 1), n);
        }
        if (round == 1)
            R::clearStringCache();
    }
    std::string s = "flush me 7";
    EXPECT_EQ(R::stringByMatching(s, "\\d"), "7");
    // Dropping the cached data of one subject must leave the string itself usable: the next call
    // has to build it again and find the same digit.
    R::flushCachedRegexData(s);
    EXPECT_EQ(R::stringByMatching(s, "\\d"), "7");
}

TEST(RegexCache, MemoryWarningEmptiesTheCaches)
{
    EXPECT_TRUE(R::isMatchedByRegex("abc", "b"));
    // The counter goes on across tests, so the check compares with this value and not with a fixed
    // number.
    std::uint64_t before = rx::RxExpressionCache::generation();
    fd::NotificationCenter::defaultCenter().post(kRxMemoryWarningNotification);
    // Checked directly after posting, so the caches must be emptied within the post call and
    // exactly once per notification.
    EXPECT_EQ(rx::RxExpressionCache::generation(), before + 1);
    // The expression from the start of the test is used again to show that it works after its
    // cached form was removed.
    EXPECT_TRUE(R::isMatchedByRegex("abc", "b"));
}

} // namespace
} // namespace tov
