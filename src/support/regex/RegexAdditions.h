// Regular-expression operations on UTF-8 strings, run by ICU over the
// string's UTF-16 units: ranges and positions are UTF-16 unit counts.
//
// Every family has short forms (options 0, the whole string, capture 0) that
// answer the empty result on any failure, and a long form that answers the
// failure as an fd::Error: "RxICURegexErrorDomain" for ICU failures, or the
// name of the misuse ("NSRangeException", "NSInvalidArgumentException", ...)
// as the domain for bad arguments.
//
// Compiled expressions are cached per thread (cloned from a process-wide
// cache whose mutex is held only for lookup and cloning), so matching never
// waits on another thread, and every match runs under ICU's time limit.
#pragma once

#include "foundation/Error.h"
#include "foundation/Text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

// Ranges are fd::text::Range (UTF-16 units); a range not found is
// fd::text::kNotFoundRange. A range argument whose length is all ones reaches
// to the end of the string.
inline constexpr fd::text::Range kRxWholeString{0, 0xFFFFFFFFu};

// Expression options: ICU's flags, handed to ICU unchanged.
using RxRegexOptions = std::uint32_t;
inline constexpr RxRegexOptions kRxNoOptions = 0;
inline constexpr RxRegexOptions kRxUnixLines = 1;
inline constexpr RxRegexOptions kRxCaseInsensitive = 2;
inline constexpr RxRegexOptions kRxComments = 4;
inline constexpr RxRegexOptions kRxMultiline = 8;
inline constexpr RxRegexOptions kRxLiteral = 16;
inline constexpr RxRegexOptions kRxDotAll = 32;
inline constexpr RxRegexOptions kRxUWord = 256;

// Options of the block enumerations.
using RxRegexEnumerationOptions = std::uint32_t;
inline constexpr RxRegexEnumerationOptions kRxEnumerationNoOptions = 0;
// The block gets ranges only and no captured strings.
inline constexpr RxRegexEnumerationOptions kRxEnumerationRangesOnly = 1u << 9;
// The replacement block hands its answer over (replacing operations only).
inline constexpr RxRegexEnumerationOptions kRxEnumerationHandOverReplacement = 1u << 10;
// The captured strings are reused from match to match; the block must not keep them.
inline constexpr RxRegexEnumerationOptions kRxEnumerationReusedStrings = 1u << 11;

// captureCount is the whole match plus each group; capturedStrings is empty
// when only ranges were asked for. Setting stop ends the enumeration.
using RxMatchBlock = std::function<void(std::size_t captureCount, std::span<const std::string> capturedStrings,
                                        std::span<const fd::text::Range> capturedRanges, bool& stop)>;
// Answers the text that takes the place of the match.
using RxReplacementBlock =
    std::function<std::string(std::size_t captureCount, std::span<const std::string> capturedStrings,
                              std::span<const fd::text::Range> capturedRanges, bool& stop)>;

struct RxKeyCapture {
    std::string_view key;
    int capture = 0;
};
using RxCaptureDictionary = std::map<std::string, std::string, std::less<>>;

inline constexpr const char* kRxICURegexErrorDomain = "RxICURegexErrorDomain";

class RegexAdditions {
public:
    RegexAdditions() = delete;

    // Number of capture groups; -1 when the expression does not compile.
    static int captureCountForRegex(std::string_view regex);
    static fd::ErrorOr<int> captureCountForRegex(std::string_view regex, RxRegexOptions options);
    static int captureCount(std::string_view regex);
    static fd::ErrorOr<int> captureCountWithOptions(std::string_view regex, RxRegexOptions options);

    static bool isRegexValid(std::string_view regex);
    static fd::ErrorOr<bool> isRegexValidWithOptions(std::string_view regex, RxRegexOptions options);

    static bool isMatchedByRegex(std::string_view subject, std::string_view regex);
    static bool isMatchedByRegex(std::string_view subject, std::string_view regex, fd::text::Range range);
    static fd::ErrorOr<bool> isMatchedByRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                              fd::text::Range range);

    // Range of the first match, or of the given capture in it; kNotFoundRange when none.
    static fd::text::Range rangeOfRegex(std::string_view subject, std::string_view regex);
    static fd::text::Range rangeOfRegex(std::string_view subject, std::string_view regex, int capture);
    static fd::text::Range rangeOfRegex(std::string_view subject, std::string_view regex, fd::text::Range range);
    static fd::ErrorOr<fd::text::Range> rangeOfRegex(std::string_view subject, std::string_view regex,
                                                     RxRegexOptions options, fd::text::Range range, int capture);

    // The string of that range; nullopt when not found.
    static std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex);
    static std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex, int capture);
    static std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                                       fd::text::Range range);
    static fd::ErrorOr<std::optional<std::string>> stringByMatching(std::string_view subject, std::string_view regex,
                                                                    RxRegexOptions options, fd::text::Range range,
                                                                    int capture);

    // The string of the given capture of every match.
    static std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex);
    static std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                             int capture);
    static std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                             fd::text::Range range);
    static fd::ErrorOr<std::vector<std::string>> componentsMatchedByRegex(std::string_view subject,
                                                                          std::string_view regex,
                                                                          RxRegexOptions options, fd::text::Range range,
                                                                          int capture);

    // The whole first match and each group.
    static std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject, std::string_view regex);
    static std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                                    fd::text::Range range);
    static fd::ErrorOr<std::vector<std::string>> captureComponentsMatchedByRegex(std::string_view subject,
                                                                                 std::string_view regex,
                                                                                 RxRegexOptions options,
                                                                                 fd::text::Range range);

    // Per match, the whole match and each group.
    static std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(std::string_view subject,
                                                                                        std::string_view regex);
    static std::vector<std::vector<std::string>>
    arrayOfCaptureComponentsMatchedByRegex(std::string_view subject, std::string_view regex, fd::text::Range range);
    static fd::ErrorOr<std::vector<std::vector<std::string>>>
    arrayOfCaptureComponentsMatchedByRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                           fd::text::Range range);

    // The first match as key -> string of the paired capture (captures that
    // took no part are left out).
    static RxCaptureDictionary dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                         std::initializer_list<RxKeyCapture> keysAndCaptures);
    static RxCaptureDictionary dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                         fd::text::Range range,
                                                         std::initializer_list<RxKeyCapture> keysAndCaptures);
    static fd::ErrorOr<RxCaptureDictionary> dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                                      RxRegexOptions options, fd::text::Range range,
                                                                      std::span<const RxKeyCapture> keysAndCaptures);
    static fd::ErrorOr<RxCaptureDictionary> dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                                      RxRegexOptions options, fd::text::Range range,
                                                                      std::span<const std::string> keys,
                                                                      std::span<const int> captures, std::size_t count);

    // One such dictionary per match.
    static std::vector<RxCaptureDictionary>
    arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex,
                                       std::initializer_list<RxKeyCapture> keysAndCaptures);
    static std::vector<RxCaptureDictionary>
    arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex, fd::text::Range range,
                                       std::initializer_list<RxKeyCapture> keysAndCaptures);
    static fd::ErrorOr<std::vector<RxCaptureDictionary>>
    arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                       fd::text::Range range, std::span<const RxKeyCapture> keysAndCaptures);
    static fd::ErrorOr<std::vector<RxCaptureDictionary>>
    arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                       fd::text::Range range, std::span<const std::string> keys,
                                       std::span<const int> captures, std::size_t count);

    // The pieces between matches, each followed by the groups of the match
    // that ends it; trailing empty pieces are dropped.
    static std::vector<std::string> componentsSeparatedByRegex(std::string_view subject, std::string_view regex);
    static std::vector<std::string> componentsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                               fd::text::Range range);
    static fd::ErrorOr<std::vector<std::string>> componentsSeparatedByRegex(std::string_view subject,
                                                                            std::string_view regex,
                                                                            RxRegexOptions options,
                                                                            fd::text::Range range);

    // The text of the range with every match replaced by the template (ICU's
    // "$n" syntax); nullopt on failure.
    static std::optional<std::string>
    stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex, std::string_view replacement);
    static std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                          std::string_view regex,
                                                                          std::string_view replacement,
                                                                          fd::text::Range range);
    static fd::ErrorOr<std::string> stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                        std::string_view regex,
                                                                        std::string_view replacement,
                                                                        RxRegexOptions options, fd::text::Range range);
    // The same with the block's answer in place of each match, until the
    // block stops (the rest is copied unchanged).
    static std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                          std::string_view regex,
                                                                          const RxReplacementBlock& block);
    static fd::ErrorOr<std::string> stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                        std::string_view regex, RxRegexOptions options,
                                                                        fd::text::Range range,
                                                                        RxRegexEnumerationOptions enumerationOptions,
                                                                        const RxReplacementBlock& block);

    // Calls the block for every match; false only when an error ended it.
    static bool enumerateStringsMatchedByRegex(std::string_view subject, std::string_view regex,
                                               const RxMatchBlock& block);
    static fd::ErrorOr<void> enumerateStringsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                            RxRegexOptions options, fd::text::Range range,
                                                            RxRegexEnumerationOptions enumerationOptions,
                                                            const RxMatchBlock& block);
    // Calls the block for every piece between matches (as split gives them).
    static bool enumerateStringsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                 const RxMatchBlock& block);
    static fd::ErrorOr<void> enumerateStringsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                              RxRegexOptions options, fd::text::Range range,
                                                              RxRegexEnumerationOptions enumerationOptions,
                                                              const RxMatchBlock& block);

    // Replacing in place; answers the number of replacements, -1 on failure.
    // The receiver changes only when something was replaced.
    static long replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex, std::string_view replacement);
    static long replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex, std::string_view replacement,
                                          fd::text::Range range);
    static fd::ErrorOr<long> replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                                       std::string_view replacement, RxRegexOptions options,
                                                       fd::text::Range range);
    static long replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                          const RxReplacementBlock& block);
    static fd::ErrorOr<long> replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                                       RxRegexOptions options, fd::text::Range range,
                                                       RxRegexEnumerationOptions enumerationOptions,
                                                       const RxReplacementBlock& block);

    // Drops the calling thread's cached set-up and UTF-16 copy of this subject.
    static void flushCachedRegexData(std::string_view subject);
    // Empties every cache (each thread's on its next operation).
    static void clearStringCache();
};

} // namespace tov
