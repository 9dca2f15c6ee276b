// The regular-expression operations against ICU's uregex called directly,
// which is what they add on top of the engine.
#include "support/regex/RegexAdditions.h"

#include "foundation/Text.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

namespace {

using tov::RegexAdditions;

const char* kPattern = "(\\w+)@(\\w+)\\.com";
// Every benchmark runs on English text (chinese:0) and on Chinese text with
// the same addresses in it (chinese:1), which takes the non-ASCII conversions.
bool chinese(const benchmark::State& state)
{
    return state.range(0) != 0;
}

std::string shortText(bool chinese)
{
    if (chinese)
        return "请写信给办公室的人：jane.doe@example.com 或前台 desk@school.com。";
    return "Write to somebody in the office: jane.doe@example.com or the desk, desk@school.com.";
}

// A hundred records with one match each, so a pass of the Components benchmarks collects 100
// strings and a pass of the ReplaceAll ones makes 100 replacements.
std::string longText(bool chinese)
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        std::string n = std::to_string(i);
        // Runs from 1 to 28 and starts again: i = 27 gives 28, i = 28 gives 1.
        std::string day = std::to_string(i % 28 + 1);
        if (chinese)
            text += "学生 " + n + " <pupil" + n + "@school.com> 在第 " + day + " 天写道。";
        else
            text += "Pupil " + n + " <pupil" + n + "@school.com> wrote on day " + day + ". ";
    }
    return text;
}

// Sixty-four different subjects with one address each, built before timing starts. The callers
// step through them with i++ % size, so the 65th pass takes the first subject again.
std::vector<std::string> manySubjects(bool chinese)
{
    std::vector<std::string> out;
    for (int i = 0; i < 64; ++i) {
        std::string n = std::to_string(i);
        if (chinese)
            out.push_back("消息 " + n + " 来自 user" + n + "@school.com，谢谢！");
        else
            out.push_back("Message " + n + " from user" + n + "@school.com, thanks!");
    }
    return out;
}

// Owns the ICU regex of one benchmark run. The pattern is compiled in the constructor, outside the
// timed loop, so the ICU passes do not pay for compiling. It must not be copied: both copies would
// close the same handle.
struct Direct {
    URegularExpression* regex = nullptr;
    Direct(const char* pattern)
    {
        UErrorCode status = U_ZERO_ERROR;
        // ICU copies the pattern when it opens it, so this buffer may go at the end of the
        // constructor.
        std::u16string units = tov::fd::text::toUtf16(pattern);
        regex = uregex_open(units.data(), static_cast<int32_t>(units.size()), 0, nullptr, &status);
    }
    ~Direct() { uregex_close(regex); }
};

std::u16string utf16(const std::string& s)
{
    // A UTF-8 string never has fewer bytes than it has UTF-16 units, so the byte count is room
    // enough: "请" takes 3 bytes and 1 unit. The resize below cuts off what was not used.
    std::u16string out(s.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                  &status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Sized for ASCII first; ICU answers the size needed when that is short.
std::string utf8(const UChar* units, int32_t length)
{
    std::string out(static_cast<std::size_t>(length), '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, &written, units, length, &status);
    // An exact fit, as with "pupil0" (6 units, 6 bytes), gives only a missing-terminator warning
    // and skips this. Two Chinese characters are 2 units but 6 bytes: the first call overflows and
    // leaves 6 in written for the second.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written));
        // ICU calls return at once when handed a failed status, so it is cleared before the retry.
        status = U_ZERO_ERROR;
        u_strToUTF8(out.data(), written, &written, units, length, &status);
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// One search in a short subject, the same subject every time; the answer is
// the match's range.
void MatchShort_ICU(benchmark::State& state)
{
    Direct d(kPattern);
    std::u16string text = utf16(shortText(chinese(state)));
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU keeps the pointer and does not copy the text, so text has to outlive the searches.
        // Setting it again also drops the match state of the previous pass.
        uregex_setText(d.regex, text.data(), static_cast<int32_t>(text.size()), &status);
        bool found = uregex_find(d.regex, 0, &status);
        int32_t start = uregex_start(d.regex, 0, &status);
        int32_t end = uregex_end(d.regex, 0, &status);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(start);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(MatchShort_ICU)->ArgName("chinese")->Arg(0)->Arg(1);

void MatchShort_Tov(benchmark::State& state)
{
    // Stays in UTF-8, and the pattern goes along as plain text on each call. Whatever the call
    // does to convert or look these up is therefore part of its time.
    std::string text = shortText(chinese(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(RegexAdditions::rangeOfRegex(text, kPattern));
}
BENCHMARK(MatchShort_Tov)->ArgName("chinese")->Arg(0)->Arg(1);

// One search in each of many subjects: every subject is converted from UTF-8.
void MatchMany_ICU(benchmark::State& state)
{
    Direct d(kPattern);
    std::vector<std::string> subjects = manySubjects(chinese(state));
    std::size_t i = 0;
    for (auto _ : state) {
        // Converted inside the loop, so the conversion is timed here, unlike in MatchShort_ICU.
        // The regex is given each new buffer before it searches, so it never reads the one freed
        // at the end of the previous pass.
        std::u16string text = utf16(subjects[i++ % subjects.size()]);
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(d.regex, text.data(), static_cast<int32_t>(text.size()), &status);
        benchmark::DoNotOptimize(uregex_find(d.regex, 0, &status));
    }
}
BENCHMARK(MatchMany_ICU)->ArgName("chinese")->Arg(0)->Arg(1);

void MatchMany_Tov(benchmark::State& state)
{
    std::vector<std::string> subjects = manySubjects(chinese(state));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(RegexAdditions::isMatchedByRegex(subjects[i++ % subjects.size()], kPattern));
}
BENCHMARK(MatchMany_Tov)->ArgName("chinese")->Arg(0)->Arg(1);

// Every match's first group as UTF-8 strings, over a 7 KB text.
void Components_ICU(benchmark::State& state)
{
    Direct d(kPattern);
    std::u16string text = utf16(longText(chinese(state)));
    for (auto _ : state) {
        std::vector<std::string> out;
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(d.regex, text.data(), static_cast<int32_t>(text.size()), &status);
        bool found = uregex_find(d.regex, 0, &status);
        while (found) {
            // Offsets count UTF-16 units, so they can be added to text.data() directly. In the
            // first English record group 1 runs from 9 to 15, which is "pupil0".
            int32_t start = uregex_start(d.regex, 1, &status);
            int32_t end = uregex_end(d.regex, 1, &status);
            out.push_back(utf8(text.data() + start, end - start));
            // Goes on from the end of the last match and returns false after the final one, which
            // ends the loop.
            found = uregex_findNext(d.regex, &status);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(Components_ICU)->ArgName("chinese")->Arg(0)->Arg(1);

void Components_Tov(benchmark::State& state)
{
    std::string text = longText(chinese(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(RegexAdditions::componentsMatchedByRegex(text, kPattern, 1));
}
BENCHMARK(Components_Tov)->ArgName("chinese")->Arg(0)->Arg(1);

// Replacing every match with a template, result as UTF-8.
void ReplaceAll_ICU(benchmark::State& state)
{
    Direct d(kPattern);
    std::u16string text = utf16(longText(chinese(state)));
    std::u16string replacement = u"$2:$1";
    std::u16string out(text.size() * 2, u'\0');
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(d.regex, text.data(), static_cast<int32_t>(text.size()), &status);
        int32_t length = uregex_replaceAll(d.regex, replacement.data(), static_cast<int32_t>(replacement.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &status);
        benchmark::DoNotOptimize(utf8(out.data(), length));
    }
}
BENCHMARK(ReplaceAll_ICU)->ArgName("chinese")->Arg(0)->Arg(1);

void ReplaceAll_Tov(benchmark::State& state)
{
    std::string text = longText(chinese(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(RegexAdditions::stringByReplacingOccurrencesOfRegex(text, kPattern, "$2:$1"));
}
BENCHMARK(ReplaceAll_Tov)->ArgName("chinese")->Arg(0)->Arg(1);

} // namespace

// The pairs are given as strings, so a renamed benchmark function needs its new name here as well.
TOV_BENCH_COMPARE("MatchShort_Tov", "MatchShort_ICU");
TOV_BENCH_COMPARE("MatchMany_Tov", "MatchMany_ICU");
TOV_BENCH_COMPARE("Components_Tov", "Components_ICU");
TOV_BENCH_COMPARE("ReplaceAll_Tov", "ReplaceAll_ICU");
