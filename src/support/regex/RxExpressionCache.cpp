// The process-wide compiled-expression cache and the per-thread caches.
#include "support/regex/RxExpressionCache.h"

#include "support/regex/RxLowMemoryWarningObserver.h"
#include "support/regex/RxUnits.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace tov::rx {

namespace {

// Bumped by clear(); a thread whose cache is older empties it first.
std::atomic<std::uint64_t> gGeneration{1};

struct SharedCache {
    SharedCache() { RxLowMemoryWarningObserver::registerOnce(); }

    // Lookups need the lock too, because find() updates the ages and the last-used entry.
    std::mutex mutex;
    RxExpressionSets<RxCompiledExpression> sets;
};

SharedCache& shared()
{
    static SharedCache cache;
    return cache;
}

// Short and long subjects are kept in separate groups, so that a few long
// texts do not push out the many short ones.
constexpr std::size_t kShortSubject = 2048;

struct SubjectGroup {
    std::array<RxSubjectBuffer, 4> entries;
    RxAgeWord ages;

    void clear()
    {
        for (RxSubjectBuffer& b : entries)
            b = RxSubjectBuffer();
        ages.reset();
    }
};

struct ThreadCache {
    // Starts below the global counter's initial 1, so a thread's first matcher() call clears the
    // still empty cache and adopts the current number.
    std::uint64_t generation = 0;
    std::uint64_t nextSerial = 1;
    RxExpressionSets<RxMatcher> matchers;
    SubjectGroup shortSubjects;
    SubjectGroup longSubjects;
    const RxSubjectBuffer* lastSubject = nullptr;
    std::u16string scratch;

    void clear()
    {
        matchers.clear();
        shortSubjects.clear();
        longSubjects.clear();
        lastSubject = nullptr;
        // Swapping with a temporary gives the memory back, where clear() could keep the capacity.
        std::u16string().swap(scratch);
    }
};

thread_local ThreadCache tCache;

ThreadCache& currentThreadCache()
{
    std::uint64_t generation = gGeneration.load(std::memory_order_acquire);
    if (tCache.generation != generation) {
        tCache.clear();
        tCache.generation = generation;
    }
    return tCache;
}

// A clone of the shared compiled form, compiling it (outside the lock) on a miss.
RegexHandle cloneShared(std::string_view pattern, std::size_t hash, RxRegexOptions options, int& captureCount,
                        RxCompileFailure& failure)
{
    SharedCache& cache = shared();
    {
        // The clone is made under the lock because another thread's replace() or clear() could
        // otherwise close the shared handle meanwhile.
        std::lock_guard lock(cache.mutex);
        if (RxCompiledExpression* e = cache.sets.find(pattern, hash, options)) {
            captureCount = e->captureCount;
            return cloneWithTimeLimit(e->handle.get(), failure.status);
        }
    }
    std::u16string units;
    assignUtf16(units, pattern);
    RegexHandle compiled(
        uregex_open(units.data(), static_cast<int32_t>(units.size()), options, &failure.parse, &failure.status));
    // A pattern that fails to compile is not stored, so asking for it again compiles it again.
    if (U_FAILURE(failure.status))
        return nullptr;
    int groups = uregex_groupCount(compiled.get(), &failure.status);
    if (U_FAILURE(failure.status))
        return nullptr;

    std::lock_guard lock(cache.mutex);
    // Looked up again because another thread may have stored the same expression during the
    // unlocked compile. Its entry then wins, and the local handle is closed on return.
    RxCompiledExpression* e = cache.sets.find(pattern, hash, options);
    if (!e) {
        e = &cache.sets.replace(hash, options);
        e->pattern.assign(pattern);
        e->hash = hash;
        e->options = options;
        e->handle = std::move(compiled);
        e->captureCount = groups;
    }
    captureCount = e->captureCount;
    return cloneWithTimeLimit(e->handle.get(), failure.status);
}

RxSubjectBuffer& fill(ThreadCache& tc, SubjectGroup& group, std::string_view text)
{
    // After a reset, successive fills take slots 3, 2, 1 and 0, then 3 again, unless a hit in
    // between makes a slot younger.
    int p = group.ages.oldest();
    group.ages.touch(p);
    RxSubjectBuffer& b = group.entries[p];
    b.key.assign(text);
    assignUtf16(b.units, text);
    // ThreadCache::clear() leaves nextSerial alone, so a serial recorded in a matcher's textSerial
    // cannot match a later fill of the same slot.
    b.serial = tc.nextSerial++;
    return b;
}

} // namespace

// The limit is set on each clone, whatever its source had. If setting it fails, the clone is
// closed, so no handle without a limit gets out.
RegexHandle cloneWithTimeLimit(const URegularExpression* compiled, UErrorCode& status)
{
    RegexHandle clone(uregex_clone(compiled, &status));
    if (U_SUCCESS(status))
        uregex_setTimeLimit(clone.get(), kMatchTimeLimit, &status);
    if (U_FAILURE(status))
        clone.reset();
    return clone;
}

RxMatcher* RxExpressionCache::matcher(std::string_view pattern, RxRegexOptions options, RxCompileFailure& failure)
{
    ThreadCache& tc = currentThreadCache();
    if (RxMatcher* m = tc.matchers.findLast(pattern, options))
        return m;
    // Hashing waits until the last-used entry is ruled out, so repeating one expression skips it.
    std::size_t hash = std::hash<std::string_view>{}(pattern);
    if (RxMatcher* m = tc.matchers.find(pattern, hash, options))
        return m;
    int groups = 0;
    RegexHandle clone = cloneShared(pattern, hash, options, groups, failure);
    if (!clone)
        return nullptr;
    // replace() clears the set's oldest entry, so it runs only once a clone exists and a failed
    // compile evicts nothing. The returned pointer holds until a later matcher() call replaces the
    // entry or clears the cache.
    RxMatcher& m = tc.matchers.replace(hash, options);
    m.pattern.assign(pattern);
    m.hash = hash;
    m.options = options;
    m.handle = std::move(clone);
    m.captureCount = groups;
    return &m;
}

const RxSubjectBuffer& RxExpressionCache::subject(std::string_view text)
{
    // Uses tCache without the generation check, since clearing here would also empty the matcher
    // the caller has just obtained.
    ThreadCache& tc = tCache;
    // Serial 0 marks a blank slot, whose empty key would otherwise match an empty text.
    if (tc.lastSubject && tc.lastSubject->serial && tc.lastSubject->key == text)
        return *tc.lastSubject;
    // Sizes are UTF-8 bytes: 2047 goes to the short group, 2048 to the long one.
    SubjectGroup& group = text.size() < kShortSubject ? tc.shortSubjects : tc.longSubjects;
    for (int p = 0; p < 4; ++p) {
        RxSubjectBuffer& b = group.entries[p];
        if (b.serial && b.key == text) {
            group.ages.touch(p);
            tc.lastSubject = &b;
            return b;
        }
    }
    RxSubjectBuffer& b = fill(tc, group, text);
    tc.lastSubject = &b;
    return b;
}

void RxExpressionCache::flush(std::string_view text)
{
    ThreadCache& tc = tCache;
    for (SubjectGroup* group : {&tc.shortSubjects, &tc.longSubjects}) {
        for (RxSubjectBuffer& b : group->entries)
            if (b.serial && b.key == text)
                b = RxSubjectBuffer();
    }
    if (tc.lastSubject && !tc.lastSubject->serial)
        tc.lastSubject = nullptr;
}

std::u16string& RxExpressionCache::scratch()
{
    return tCache.scratch;
}

std::uint64_t RxExpressionCache::generation()
{
    return gGeneration.load(std::memory_order_acquire);
}

void RxExpressionCache::clear()
{
    SharedCache& cache = shared();
    std::lock_guard lock(cache.mutex);
    cache.sets.clear();
    // Bumped after the sets are emptied, so a thread that sees the new number and drops its clones
    // finds none of the old shared entries.
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace tov::rx
