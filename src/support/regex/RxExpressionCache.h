// Caches of compiled expressions and of UTF-16 copies of subjects.
//
// Compiled expressions live in a process-wide cache (its mutex is held only to
// look up, insert and clone); each thread matches on its own clones, kept in
// a cache of its own with the subject last handed to each, so no match ever
// runs under a lock. Clearing bumps a generation that every thread checks
// before using its cache.
#pragma once

#include "support/regex/RegexAdditions.h"

#include <unicode/parseerr.h>
#include <unicode/uregex.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tov::rx {

struct RegexCloser {
    void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexCloser>;

// Steps of ICU's match engine one find may take (roughly a tenth of a
// millisecond each); a runaway expression then fails with U_REGEX_TIME_OUT.
inline constexpr int32_t kMatchTimeLimit = 5000;

// Age order of a set of four entries in one 16-bit word: entry p owns nibble
// p, with a bit for every entry it was used after.
class RxAgeWord {
public:
    void touch(int p) { word_ = static_cast<std::uint16_t>((word_ | (0xF << (4 * p))) & ~(0x1111 << (3 - p))); }
    // The highest-numbered entry with an empty nibble; one always exists.
    int oldest() const
    {
        for (int p = 3; p > 0; --p)
            if (((word_ >> (4 * p)) & 0xF) == 0)
                return p;
        return 0;
    }
    std::uint16_t bits() const { return word_; }
    void reset() { word_ = 0; }

private:
    std::uint16_t word_ = 0;
};

struct RxCompiledExpression {
    std::string pattern;
    std::size_t hash = 0;
    RxRegexOptions options = 0;
    RegexHandle handle;
    int captureCount = 0;

    void clear() { *this = RxCompiledExpression(); }
};

// A thread's own clone and the subject last handed to it.
struct RxMatcher : RxCompiledExpression {
    std::uint64_t textSerial = 0;
    fd::text::Range textRange;

    void clear() { *this = RxMatcher(); }
};

// UTF-16 units of one subject; serial changes with every fill.
struct RxSubjectBuffer {
    std::string key;
    std::u16string units;
    std::uint64_t serial = 0;
};

// A clone of compiled that stops runaway matches; null with status set on failure.
RegexHandle cloneWithTimeLimit(const URegularExpression* compiled, UErrorCode& status);

struct RxCompileFailure {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
};

// 13 sets of 4 entries, set chosen by hash and options, the oldest entry of a
// set replaced on a miss; the entry used last answers first.
template <class Entry> class RxExpressionSets {
public:
    static constexpr int kSets = 13;
    static constexpr int kWays = 4;

    Entry* findLast(std::string_view pattern, RxRegexOptions options)
    {
        if (last_ && last_->handle && last_->options == options && last_->pattern == pattern)
            return last_;
        return nullptr;
    }
    Entry* find(std::string_view pattern, std::size_t hash, RxRegexOptions options)
    {
        if (Entry* e = findLast(pattern, options))
            return e;
        int set = setOf(hash, options);
        for (int w = 0; w < kWays; ++w) {
            Entry& e = entries_[set * kWays + w];
            if (e.handle && e.hash == hash && e.options == options && e.pattern == pattern) {
                use(e);
                return &e;
            }
        }
        return nullptr;
    }
    // The oldest entry of the set for hash and options, cleared and marked used.
    Entry& replace(std::size_t hash, RxRegexOptions options)
    {
        int set = setOf(hash, options);
        Entry& e = entries_[set * kWays + ages_[set].oldest()];
        e.clear();
        use(e);
        return e;
    }
    void clear()
    {
        for (Entry& e : entries_)
            e.clear();
        for (RxAgeWord& a : ages_)
            a.reset();
        last_ = nullptr;
    }

private:
    static int setOf(std::size_t hash, RxRegexOptions options) { return static_cast<int>((hash ^ options) % kSets); }
    void use(Entry& e)
    {
        auto index = &e - entries_.data();
        ages_[index / kWays].touch(static_cast<int>(index % kWays));
        last_ = &e;
    }

    std::array<Entry, kSets * kWays> entries_;
    std::array<RxAgeWord, kSets> ages_;
    Entry* last_ = nullptr;
};

class RxExpressionCache {
public:
    // The calling thread's matcher for the expression; nullptr with failure
    // filled in when it does not compile. An operation calls this first: it
    // empties the thread's caches when they were cleared since its last use.
    static RxMatcher* matcher(std::string_view pattern, RxRegexOptions options, RxCompileFailure& failure);
    // The calling thread's UTF-16 copy of text, valid until the next call of
    // either function.
    static const RxSubjectBuffer& subject(std::string_view text);
    static void flush(std::string_view text);
    // The calling thread's output buffer for replacing; its size only grows,
    // so reusing it costs no clearing.
    static std::u16string& scratch();
    static void clear();
    // Counts the clears.
    static std::uint64_t generation();
};

} // namespace tov::rx
