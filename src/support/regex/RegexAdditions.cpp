// Regular-expression operations over ICU's uregex interface.
#include "support/regex/RegexAdditions.h"

#include "support/regex/RxBlockEnumerationHelper.h"
#include "support/regex/RxExpressionCache.h"
#include "support/regex/RxUnits.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>

namespace tov {

namespace {

using namespace rx;
using fd::text::kNotFound;
using fd::text::kNotFoundRange;
using fd::text::Range;

// Searches, splits and replaces UTF-8 text with ICU, working on UTF-16 units in between. Short
// overloads lead to a full overload that fills a Call; apart from capture counts, an Operation
// then runs it. Its start() compiles the expression, converts the subject, checks the range and
// must succeed before any walk. eachFind steps through the matches, and eachMatch and eachPiece
// build on it. Ranges count UTF-16 units of the whole subject. Full overloads return errors, which
// the short ones turn into -1, false, an empty result or kNotFoundRange.
std::uint32_t end(Range r)
{
    return r.location + r.length;
}

// Nothing here throws these. misuseError puts the name into the returned error, so a caller can
// tell a bad argument from a bad range.
constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
constexpr const char* kRangeException = "NSRangeException";
constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";

constexpr const char* kCompileFailed = "There was an error compiling the regular expression.";
constexpr const char* kICUFailed = "The ICU library returned an unexpected error.";
constexpr const char* kEnumerationFailed = "An unexpected error occurred.";

// checkEnumerationOptions refuses any bit outside this set, so a new option has to be added here
// before a caller can use it.
constexpr RxRegexEnumerationOptions kKnownEnumerationOptions =
    kRxEnumerationRangesOnly | kRxEnumerationHandOverReplacement | kRxEnumerationReusedStrings;

std::string format(const char* pattern, auto... args)
{
    // The first pass only measures and the second writes. The size is given as size() + 1 because
    // the string keeps room for a closing zero after its last character. A negative measure gives
    // an empty string. Arguments go straight to snprintf, so a std::string has to be passed as its
    // c_str().
    int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
}

std::string rangeText(Range r)
{
    return format("{%u, %u}", r.location, r.length);
}

std::string utf8(const UChar* units, int32_t length)
{
    // ICU's context arrays have a fixed size and end their text with a zero, so the units after it
    // must not be converted.
    int32_t n = 0;
    while (n < length && units[n])
        ++n;
    return fd::text::toUtf8(std::u16string_view(units, static_cast<std::size_t>(n)));
}

// Whether the operation runs on the thread's cached matcher or, for block
// enumerations, on a private one.
enum class Matching { Cached, Private };

// The facts of one call: what its checks and its errors report.
struct Call {
    const char* function;
    std::string_view regex;
    RxRegexOptions options = 0;
    // The Call keeps the address of the caller's view, as it does for the replacement and the
    // enumeration options, so all three have to outlive it. Null means that the operation has no
    // such part, and the error then leaves it out.
    const std::string_view* subject = nullptr;
    Range range = kRxWholeString;
    const std::string_view* replacement = nullptr;
    const RxRegexEnumerationOptions* enumerationOptions = nullptr;
    Matching matching = Matching::Cached;
};

fd::Error misuseError(const Call& call, const char* exception, std::string_view reason)
{
    // A call on a subject is marked '-', one that has only an expression '+'. A bad range reads
    // "*** -[RegexAdditions rangeOfRegex]: Range or index out of bounds."
    char kind = call.subject ? '-' : '+';
    std::string text = format("*** %c[RegexAdditions %s]: ", kind, call.function);
    text.append(reason);
    return fd::Error::withDescription(exception, 0, text);
}

// Collects what is known about the failed call into the error's dictionary. The parse position is
// passed for compile failures only; failures while matching pass null.
fd::Error icuFailure(const Call& call, UErrorCode status, const char* description, const UParseError* parse)
{
    fd::DictionaryBuilder info;
    const char* name = u_errorName(status);
    info.set(fd::kLocalizedDescriptionKey, description);
    // ICU fills in a line only when it can place the error in the expression. Otherwise the
    // shorter reason is used and the position keys are absent.
    if (parse && parse->line >= 1) {
        std::string pre = utf8(parse->preContext, U_PARSE_CONTEXT_LEN);
        std::string post = utf8(parse->postContext, U_PARSE_CONTEXT_LEN);
        info.set("NSLocalizedFailureReason", format("The error %s occurred at line %d, column %d: %s<<HERE>>%s", name,
                                                    parse->line, parse->offset, pre.c_str(), post.c_str()));
        info.set("RxICURegexLine", parse->line);
        info.set("RxICURegexOffset", parse->offset);
        info.set("RxICURegexPreContext", pre);
        info.set("RxICURegexPostContext", post);
    } else {
        info.set("NSLocalizedFailureReason", format("The error %s occurred.", name));
    }
    info.set("RxICURegexRegex", call.regex);
    info.set("RxICURegexRegexOptions", call.options);
    info.set("RxICURegexErrorCode", static_cast<int>(status));
    info.set("RxICURegexErrorName", name);
    if (call.subject) {
        info.set("RxICURegexSubjectString", *call.subject);
        // This is the range as the caller gave it, before start() resolves a whole-string length.
        info.set("RxICURegexSubjectRange", rangeText(call.range));
    }
    if (call.replacement)
        info.set("RxICURegexReplacementString", *call.replacement);
    if (call.enumerationOptions)
        info.set("RxICURegexEnumerationOptions", *call.enumerationOptions);
    return fd::Error(kRxICURegexErrorDomain, status, info.build());
}

// The matcher is borrowed from RxExpressionCache and not made for this call, so callers must not
// free it. A failed compile becomes an ICU error that carries the parse position.
fd::ErrorOr<RxMatcher*> compiled(const Call& call)
{
    // ICU takes lengths as signed 32-bit numbers, so a longer expression could not be passed on.
    if (call.regex.size() >= INT_MAX)
        return misuseError(call, kRangeException, "Regex string length exceeds INT_MAX");
    RxCompileFailure failure;
    RxMatcher* matcher = RxExpressionCache::matcher(call.regex, call.options, failure);
    if (!matcher)
        return icuFailure(call, failure.status, kCompileFailed, &failure.parse);
    return matcher;
}

// One operation on a subject: the matcher with the range's units handed to
// it; ICU's positions are relative to the range.
class Operation {
public:
    explicit Operation(const Call& call) : call_(call) {}

    // Fills the members in a fixed order: matcher, units, range, then the text for ICU. The other
    // methods read regex_, units_, range_ and groups_, which mean nothing until this has
    // succeeded.
    fd::ErrorOr<void> start()
    {
        // The expression first: looking it up is what may empty this thread's caches.
        auto matcher = TOV_TRY(compiled(call_));
        RxMatcher& m = *matcher;
        groups_ = m.captureCount;

        const std::u16string* units = nullptr;
        // While a block runs, a nested operation may replace what the thread has cached, so a
        // private operation takes its units from a helper that it owns itself.
        if (call_.matching == Matching::Private) {
            helper_ = std::make_unique<RxBlockEnumerationHelper>(*call_.subject);
            units = &helper_->units();
        } else {
            cached_ = &RxExpressionCache::subject(*call_.subject);
            units = &cached_->units;
        }
        if (units->size() >= INT_MAX)
            return misuse(kRangeException, "String length exceeds INT_MAX.");
        units_ = units->data();
        unitCount_ = static_cast<std::uint32_t>(units->size());

        range_ = call_.range;
        // This length stands for the unit count of the whole subject, not for the rest after
        // location. With 10 units, location 0 resolves to {0, 10}, while location 2 resolves to
        // {2, 10} and is refused just below.
        if (range_.length == 0xFFFFFFFFu)
            range_.length = unitCount_;
        // The sum is taken in 64 bits because in 32 bits it could wrap: location 0xFFFFFFF0 with
        // length 0x20 would come out as 0x10 and pass. An empty range right at the end of the
        // subject is accepted.
        if (std::uint64_t(range_.location) + range_.length > unitCount_)
            return misuse(kRangeException, "Range or index out of bounds.");

        if (helper_) {
            // The block may run operations that reuse the thread's matcher.
            if (UErrorCode status = helper_->start(m, range_); U_FAILURE(status))
                return failure(status);
            regex_ = helper_->regex();
            return {};
        }
        regex_ = m.handle.get();
        // The matcher still holds this same text and slice, so setting it again is skipped. Its
        // search position is whatever the last operation left, which is why every walk begins with
        // its own rewind.
        if (m.textSerial == cached_->serial && m.textRange == range_)
            return {};
        UErrorCode status = U_ZERO_ERROR;
        // ICU keeps the pointer and does not copy the text, so the units must stay in place while
        // the matcher uses them. It sees only the slice, so "^" and "$" match at the ends of the
        // range and lookbehind cannot look in front of it.
        uregex_setText(regex_, units_ + range_.location, static_cast<int32_t>(range_.length), &status);
        if (U_FAILURE(status)) {
            // The matcher's text is now uncertain. Serial 0 stands for no known text, so the next
            // call sets it again instead of taking the shortcut above.
            m.textSerial = 0;
            return failure(status);
        }
        // Noted only after success, since these two fields are what the shortcut relies on.
        m.textSerial = cached_->serial;
        m.textRange = range_;
        return {};
    }

    // Counts the groups in parentheses without the whole match, so group numbers run from 0 up to
    // and including this value.
    int groups() const { return groups_; }
    Range range() const { return range_; }

    // Private matching reports the enumeration message, cached matching the general ICU one. There
    // is no parse position, because the expression has already compiled by then.
    fd::Error failure(UErrorCode status) const
    {
        return icuFailure(call_, status, call_.matching == Matching::Private ? kEnumerationFailed : kICUFailed,
                          nullptr);
    }
    fd::Error misuse(const char* exception, std::string_view reason) const
    {
        return misuseError(call_, exception, reason);
    }
    fd::ErrorOr<void> checkCapture(int capture) const
    {
        // For "(\d+)-(\d+)" the captures 0, 1 and 2 pass, while -1 and 3 are refused. The check
        // needs start() first, since groups_ is 0 until then.
        if (capture < 0 || capture > groups())
            return misuse(kInvalidArgumentException, "The capture argument is not valid.");
        return {};
    }

    // Gives an empty string both for an empty match and for a group that took no part. Callers
    // that must tell the two apart test the location first, as dictionaries and stringByMatching
    // do.
    std::string stringOf(Range r) const
    {
        std::string out;
        appendString(r, out);
        return out;
    }
    void appendString(Range r, std::string& out) const
    {
        if (r.location != kNotFound && r.length > 0)
            appendUtf8(out, std::u16string_view(units_ + r.location, r.length));
    }
    // The subject with the range replaced by text; bytes outside the range stay as they were.
    std::string spliced(std::string_view text) const
    {
        std::string_view subject = *call_.subject;
        // The range counts UTF-16 units but the subject is UTF-8, so both ends are turned into
        // byte offsets. In "é=1" the range {2, 1} covers bytes 3 to 4, because "é" is one unit and
        // two bytes.
        std::size_t from = fd::text::utf8Offset(subject, range_.location);
        std::size_t to = fd::text::utf8Offset(subject, end(range_));
        std::string out;
        out.reserve(from + text.size() + subject.size() - to);
        out.append(subject.substr(0, from)).append(text).append(subject.substr(to));
        return out;
    }

    // Calls visit(status) at every match until it answers false; visit
    // reads what it needs of the match through groupRange.
    template <class Visit> fd::ErrorOr<void> eachFind(Visit&& visit) const
    {
        UErrorCode status = U_ZERO_ERROR;
        // Searching from index 0 drops the position that an earlier operation may have left in a
        // shared matcher.
        bool found = uregex_find(regex_, 0, &status);
        while (found && U_SUCCESS(status)) {
            // visit gets the status by reference. If reading a group fails, the loop ends here and
            // the failure is returned below, even when visit has answered false.
            if (!visit(status) || U_FAILURE(status))
                break;
            // ICU moves on by itself after an empty match, so an expression such as "x*" cannot
            // hold the loop at one place.
            found = uregex_findNext(regex_, &status);
        }
        if (U_FAILURE(status))
            return failure(status);
        return {};
    }
    // The range of group g of the current match; kNotFoundRange when it took no part.
    Range groupRange(int g, UErrorCode& status) const
    {
        int32_t start = uregex_start(regex_, g, &status);
        int32_t end = uregex_end(regex_, g, &status);
        // ICU answers -1 as the start of a group that took no part in the match.
        if (start < 0)
            return kNotFoundRange;
        // ICU counts from the start of the slice. With range {3, 4}, a group that ICU places from
        // 1 to 3 becomes {4, 2} in the subject.
        return Range{range_.location + static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
    }

    // Calls visit with the whole match and each group (kNotFoundRange for a
    // group that took no part) for every match, until visit answers false.
    template <class Visit> fd::ErrorOr<void> eachMatch(Visit&& visit) const
    {
        // Most expressions have few groups: keep their ranges off the heap.
        std::array<Range, 8> few;
        std::vector<Range> many;
        // One more than the groups, for the whole match at index 0. The fixed array therefore
        // serves expressions with up to 7 groups.
        auto count = static_cast<std::size_t>(groups()) + 1;
        if (count > few.size())
            many.resize(count);
        // The same storage is refilled for each match, so a visitor has to copy the ranges that it
        // wants to keep.
        std::span<Range> ranges = count > few.size() ? std::span<Range>(many) : std::span<Range>(few).first(count);
        return eachFind([&](UErrorCode& status) {
            for (std::size_t g = 0; g < count; ++g)
                ranges[g] = groupRange(static_cast<int>(g), status);
            // The status is tested first so that visit does not see ranges from a failed read. A
            // failure answers false, and eachFind reports it.
            return U_SUCCESS(status) && visit(std::span<const Range>(ranges));
        });
    }

    // Calls visit with each piece between matches followed by the groups of
    // the match that ends it, and with the rest of the range alone. An empty
    // match where the last piece ended makes no piece; empty pieces are held
    // back until a later non-empty piece shows they are not trailing.
    template <class Visit> fd::ErrorOr<void> eachPiece(Visit&& visit) const
    {
        // A flat list in which each held piece takes groups() + 1 ranges. Splitting "a,,b,," at
        // "," visits "a", holds the empty piece, releases it when "b" comes, then holds another
        // empty piece that is dropped at the end. The result is "a", "", "b".
        std::vector<Range> held;
        std::vector<Range> piece(static_cast<std::size_t>(groups()) + 1);
        std::uint32_t lastEnd = range_.location;
        bool going = true;
        auto emit = [&](std::span<const Range> p) {
            if (p[0].length == 0) {
                held.insert(held.end(), p.begin(), p.end());
                return true;
            }
            // Held pieces go out first, in steps of one whole piece, so the visitor sees
            // everything in subject order. If it stops here, the current piece is not visited.
            for (std::size_t at = 0; at < held.size(); at += piece.size())
                if (!visit(std::span<const Range>(held).subspan(at, piece.size())))
                    return false;
            held.clear();
            return visit(p);
        };
        auto walked = eachMatch([&](std::span<const Range> match) {
            // Splitting "ab" at "x*" finds empty matches at 0, 1 and 2. The one at 0 is skipped,
            // and the others end the pieces "a" and "b".
            if (match[0].length == 0 && match[0].location == lastEnd)
                return true;
            // The piece reaches from the end of the last match to the start of this one. Its
            // length is 0 when two matches touch or when a match begins the range.
            piece[0] = Range{lastEnd, match[0].location - lastEnd};
            // The groups of the separator follow the piece. One that took no part stays
            // kNotFoundRange.
            std::copy(match.begin() + 1, match.end(), piece.begin() + 1);
            lastEnd = end(match[0]);
            going = emit(piece);
            return going;
        });
        // Stopping is not an error: walked then holds success, and the rest of the range is left
        // unvisited.
        if (!walked || !going)
            return walked;
        // Without any match this is the whole range, so splitting "abc" at "," gives "abc". The
        // rest is never empty, so emit also releases what was held: ",,a" gives "", "", "a". No
        // separator ends it, hence a single range without groups.
        if (lastEnd < end(range_)) {
            Range rest{lastEnd, end(range_) - lastEnd};
            emit(std::span<const Range>(&rest, 1));
        }
        return {};
    }

    // Replaces every match in the range by the template; answers the text of
    // the range so replaced and the number of replacements.
    fd::ErrorOr<std::pair<std::string, long>> replace(std::string_view replacement) const
    {
        // The template follows ICU's replacement syntax, in which "$1" inserts group 1 and a
        // backslash takes the next character literally. Text meant literally has to be escaped by
        // the caller.
        std::u16string templ;
        assignUtf16(templ, replacement);
        // ICU takes the template length as a signed 32-bit number. The second test also limits the
        // extra room that the first capacity adds to the range's own length.
        if (templ.size() >= INT_MAX || templ.size() * 2 + range_.length / 2 >= INT_MAX)
            return misuse(kRangeException, "Replacement string length exceeds INT_MAX.");
        auto templLength = static_cast<int32_t>(templ.size());

        // The thread's scratch buffer; one that grew past this is let go afterwards.
        constexpr std::size_t kKeptScratch = 64 * 1024;
        std::u16string& out = RxExpressionCache::scratch();
        // The destructor runs on every way out, errors included. On success the returned text has
        // already been built from the buffer by then. The limit counts 16-bit units, so it stands
        // for 128 KiB.
        struct Release {
            std::u16string& buffer;
            ~Release()
            {
                if (buffer.capacity() > kKeptScratch)
                    std::u16string().swap(buffer);
            }
        } release{out};

        // A first guess that is meant to avoid a second pass: a range of 100 units and a template
        // of 10 get 100 + 50 + 20 + 16 = 186 units.
        std::size_t capacity = range_.length + range_.length / 2 + templ.size() * 2 + 16;
        // The first pass either fits or measures the length needed; the second repeats the same
        // search with that much room.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The buffer only grows here. Old text may remain beyond the result, so the result is
            // cut by needed and not by the buffer's size.
            if (out.size() < capacity)
                out.resize(capacity);
            UChar* dest = out.data();
            // The capacity may go beyond what ICU's 32-bit count can hold, so the room offered is
            // capped.
            auto room = static_cast<int32_t>(std::min<std::size_t>(capacity, INT_MAX));
            UErrorCode status = U_ZERO_ERROR;
            // Appending goes on after an overflow to count the size needed.
            UErrorCode appendStatus = U_ZERO_ERROR;
            // Kept in 64 bits because the total of many 32-bit lengths may pass INT_MAX; that is
            // tested once the tail has been added.
            std::int64_t needed = 0;
            long count = 0;
            // Rewinds to the start of the range, both for a second pass and after whatever a
            // shared matcher did before.
            uregex_reset(regex_, 0, &status);
            while (U_SUCCESS(status) && uregex_findNext(regex_, &status)) {
                // ICU copies the text since the previous match, then the filled-in template, and
                // moves dest and room along. The overflow goes into its own status, because in the
                // search status it would end the loop before every match had been counted.
                needed += uregex_appendReplacement(regex_, templ.data(), templLength, &dest, &room, &appendStatus);
                ++count;
                if (U_FAILURE(appendStatus) && appendStatus != U_BUFFER_OVERFLOW_ERROR)
                    return failure(appendStatus);
            }
            if (U_FAILURE(status))
                return failure(status);
            // Adds the text after the last match. Without any match this is the whole range, so
            // the text comes back unchanged with a count of 0.
            needed += uregex_appendTail(regex_, &dest, &room, &appendStatus);
            if (U_FAILURE(appendStatus) && appendStatus != U_BUFFER_OVERFLOW_ERROR)
                return failure(appendStatus);
            if (needed >= INT_MAX)
                return misuse(kInternalInconsistencyException, "Replaced string length exceeds INT_MAX.");
            if (appendStatus != U_BUFFER_OVERFLOW_ERROR)
                return std::pair(rx::toUtf8(std::u16string_view(out.data(), static_cast<std::size_t>(needed))), count);
            // The exact length measured, with a little to spare: 300 units needed give a capacity
            // of 308.
            capacity = static_cast<std::size_t>(needed) + 8;
        }
        // Reached only if the second pass overflowed as well.
        return failure(U_BUFFER_OVERFLOW_ERROR);
    }

private:
    // Only a reference, so the Call has to outlive the operation. Functions that make both declare
    // the Call first.
    const Call& call_;
    // Set for cached matching only; a private operation leaves it null and uses helper_.
    const RxSubjectBuffer* cached_ = nullptr;
    std::unique_ptr<RxBlockEnumerationHelper> helper_;
    int groups_ = 0;
    // Belongs to the cached matcher or to helper_, so this class does not close it.
    URegularExpression* regex_ = nullptr;
    const UChar* units_ = nullptr;
    std::uint32_t unitCount_ = 0;
    Range range_;
};

// Bridges the full overloads to the short ones: the value on success, otherwise the fallback, with
// the error dropped.
template <class T> T valueOr(fd::ErrorOr<T> result, T fallback)
{
    if (result.ok())
        return std::move(result).value();
    return fallback;
}

// Makes one string per range, so an index in the result is the group number. Groups that took no
// part become empty strings.
std::vector<std::string> stringsOf(const Operation& op, std::span<const Range> ranges)
{
    std::vector<std::string> out;
    out.reserve(ranges.size());
    for (Range r : ranges)
        out.push_back(op.stringOf(r));
    return out;
}

enum class Matches { First, Every };

fd::ErrorOr<std::vector<std::vector<std::string>>> captureComponents(const Call& call, Matches which)
{
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    std::vector<std::vector<std::string>> out;
    TOV_TRY(op.eachMatch([&](std::span<const Range> match) {
        out.push_back(stringsOf(op, match));
        // Answering false after the first match ends the walk, so out then holds one entry at
        // most.
        return which == Matches::Every;
    }));
    return out;
}

fd::ErrorOr<std::vector<RxCaptureDictionary>> dictionaries(const Call& call, Matches which,
                                                           std::span<const RxKeyCapture> keysAndCaptures)
{
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    // Every pair is checked before the search, so a wrong capture is an error even when nothing
    // matches. Positions are reported from 1, as in "The capture argument 5 (capture 2 of 3) for
    // key 'name' is not valid."
    for (std::size_t i = 0; i < keysAndCaptures.size(); ++i) {
        const RxKeyCapture& kc = keysAndCaptures[i];
        if (kc.capture < 0 || kc.capture > op.groups())
            return op.misuse(kInvalidArgumentException,
                             format("The capture argument %d (capture %lu of %lu) for key '%.*s' is not valid.",
                                    kc.capture, static_cast<unsigned long>(i + 1),
                                    static_cast<unsigned long>(keysAndCaptures.size()), static_cast<int>(kc.key.size()),
                                    kc.key.data()));
    }
    std::vector<RxCaptureDictionary> out;
    TOV_TRY(op.eachMatch([&](std::span<const Range> match) {
        // Added before the keys are looked at, so each match has its dictionary even if that stays
        // empty.
        RxCaptureDictionary& d = out.emplace_back();
        for (const RxKeyCapture& kc : keysAndCaptures) {
            Range r = match[static_cast<std::size_t>(kc.capture)];
            // A group that took no part leaves its key out, while an empty match stores an empty
            // string. A key may be given twice: with "v" for both groups of "(\d+)|([a-z]+)", the
            // text "abc" gives "v" the value "abc", since the first group does not overwrite it.
            if (r.location != kNotFound)
                d.insert_or_assign(std::string(kc.key), op.stringOf(r));
        }
        return which == Matches::Every;
    }));
    return out;
}

fd::ErrorOr<std::vector<RxCaptureDictionary>> dictionaries(const Call& call, Matches which,
                                                           std::span<const std::string> keys,
                                                           std::span<const int> captures, std::size_t count)
{
    // count says how many pairs are expected; surplus keys or captures are ignored. The number
    // reported is the first missing key: 2 keys for a count of 3 give "key 3 of 3".
    if (keys.size() < count)
        return misuseError(call, kInvalidArgumentException,
                           format("The capture key (key %lu of %lu) is NULL.",
                                  static_cast<unsigned long>(keys.size() + 1), static_cast<unsigned long>(count)));
    if (captures.size() < count)
        return misuseError(call, kInvalidArgumentException, "The captures argument is NULL.");
    std::vector<RxKeyCapture> pairs;
    pairs.reserve(count);
    // Joins the parallel lists into pairs, so that the other overload does the capture checks and
    // the matching.
    for (std::size_t i = 0; i < count; ++i)
        pairs.push_back({keys[i], captures[i]});
    return dictionaries(call, which, pairs);
}

// An error, no match, and a match in which none of the wanted groups took part all end as an empty
// dictionary. Callers that report errors have to pass them on before calling this.
RxCaptureDictionary firstOf(fd::ErrorOr<std::vector<RxCaptureDictionary>> result)
{
    if (!result.ok() || result->empty())
        return {};
    return std::move(result->front());
}

enum class BlockUse { Visiting, Replacing };

fd::ErrorOr<void> checkEnumerationOptions(const Call& call, RxRegexEnumerationOptions options, BlockUse use)
{
    // Three rules: no unknown bits, not ranges-only together with reused strings, and the
    // hand-over option only where a block supplies replacements.
    bool valid = (options & ~kKnownEnumerationOptions) == 0 &&
                 (options & (kRxEnumerationRangesOnly | kRxEnumerationReusedStrings)) !=
                     (kRxEnumerationRangesOnly | kRxEnumerationReusedStrings) &&
                 (use == BlockUse::Replacing || (options & kRxEnumerationHandOverReplacement) == 0);
    if (!valid)
        return misuseError(call, kInvalidArgumentException, "The RxRegexEnumerationOptions argument is not valid.");
    return {};
}

// The arguments a block gets for one match or piece.
class BlockArguments {
public:
    // Reads the group count at once, so the operation must have been started, and it has to
    // outlive this object.
    BlockArguments(const Operation& op, RxRegexEnumerationOptions options)
        : op_(op), options_(options), ranges_(static_cast<std::size_t>(op.groups()) + 1)
    {}

    void set(std::span<const Range> ranges)
    {
        // The last piece of a split arrives as a single range. Filling first keeps its groups from
        // showing the values of the piece before.
        std::fill(ranges_.begin(), ranges_.end(), kNotFoundRange);
        std::copy(ranges.begin(), ranges.end(), ranges_.begin());
        // The strings stay empty in this mode, so the block gets an empty list of strings beside
        // the full list of ranges.
        if (options_ & kRxEnumerationRangesOnly)
            return;
        // Without the reuse option each match gets new strings; with it the old ones are cleared
        // and filled again, which can save allocations. Either way they last only until the next
        // match, so a block has to copy what it keeps.
        if (!(options_ & kRxEnumerationReusedStrings))
            strings_ = std::vector<std::string>(ranges_.size());
        strings_.resize(ranges_.size());
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            strings_[i].clear();
            op_.appendString(ranges_[i], strings_[i]);
        }
    }
    template <class Block> auto call(const Block& block, bool& stop) const
    {
        // The count passed first includes the whole match: an expression with 2 groups gives 3.
        return block(ranges_.size(), std::span<const std::string>(strings_), std::span<const Range>(ranges_), stop);
    }

private:
    const Operation& op_;
    RxRegexEnumerationOptions options_;
    std::vector<Range> ranges_;
    std::vector<std::string> strings_;
};

enum class Walk { Matches, Pieces };

fd::ErrorOr<void> enumerate(const Call& call, Walk walk, RxRegexEnumerationOptions options, const RxMatchBlock& block)
{
    if (auto valid = checkEnumerationOptions(call, options, BlockUse::Visiting); !valid)
        return valid;
    Operation op(call);
    if (auto started = op.start(); !started)
        return started;
    BlockArguments args(op, options);
    auto visit = [&](std::span<const Range> ranges) {
        // Starts as false for every call; the block sets it to true to end the walk. Such an early
        // end still counts as success.
        bool stop = false;
        args.set(ranges);
        args.call(block, stop);
        return !stop;
    };
    return walk == Walk::Matches ? op.eachMatch(visit) : op.eachPiece(visit);
}

struct Replaced {
    std::string text;
    long count = 0;
};

// The subject and the options come by reference because the Call stores their addresses. A
// temporary passed here would be gone before the Call is used. Matching is private, since a block
// may itself run expressions.
Call blockCall(const char* function, std::string_view regex, RxRegexOptions options, const std::string_view& subject,
               Range range, const RxRegexEnumerationOptions& enumerationOptions)
{
    return Call{function, regex, options, &subject, range, nullptr, &enumerationOptions, Matching::Private};
}

// What a block replacement answers: the range's new text, or the whole
// subject with the range replaced by it (when something was replaced).
enum class Result { RangeText, WholeText };

// The block's answers in place of the matches.
fd::ErrorOr<Replaced> replaceUsingBlock(const Call& call, RxRegexEnumerationOptions options,
                                        const RxReplacementBlock& block, Result result)
{
    if (auto valid = checkEnumerationOptions(call, options, BlockUse::Replacing); !valid)
        return valid.error();
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    Replaced out;
    BlockArguments args(op, options);
    // End of the last match handled; the text from here to the next match is copied unchanged.
    std::uint32_t last = op.range().location;
    TOV_TRY(op.eachMatch([&](std::span<const Range> match) {
        bool stop = false;
        op.appendString({last, match[0].location - last}, out.text);
        args.set(match);
        // The answer is inserted as it is, so "$1" in it has no special meaning. With "\d" on
        // "a1b2" and the answer "#", the text grows as "a", "#", "b", "#".
        out.text += args.call(block, stop);
        last = end(match[0]);
        ++out.count;
        // Stopping keeps the answer just given. In the example above, a stop at the first match
        // gives "a#b2", because the rest is copied below.
        return !stop;
    }));
    op.appendString({last, end(op.range()) - last}, out.text);
    // Without a match the text stays that of the range alone, even when the whole was asked for,
    // so the caller has to look at the count first.
    if (result == Result::WholeText && out.count > 0)
        out.text = op.spliced(out.text);
    return out;
}

} // namespace

// Capture counts and validity.

int RegexAdditions::captureCountForRegex(std::string_view regex)
{
    // No expression has -1 groups, so that value marks one that does not compile.
    return valueOr(captureCountForRegex(regex, kRxNoOptions), -1);
}

fd::ErrorOr<int> RegexAdditions::captureCountForRegex(std::string_view regex, RxRegexOptions options)
{
    Call call{"captureCountForRegex", regex, options};
    // Compiling alone gives the count, so there is no subject and no Operation here.
    auto matcher = TOV_TRY(compiled(call));
    return matcher->captureCount;
}

int RegexAdditions::captureCount(std::string_view regex)
{
    return captureCountForRegex(regex);
}

fd::ErrorOr<int> RegexAdditions::captureCountWithOptions(std::string_view regex, RxRegexOptions options)
{
    return captureCountForRegex(regex, options);
}

bool RegexAdditions::isRegexValid(std::string_view regex)
{
    // An expression without groups counts 0 and is valid, hence the comparison with 0 and not a
    // test for nonzero.
    return captureCountForRegex(regex) >= 0;
}

fd::ErrorOr<bool> RegexAdditions::isRegexValidWithOptions(std::string_view regex, RxRegexOptions options)
{
    // A compile failure returns from here as an error, so the answer is either true or an error,
    // not false.
    TOV_TRY(captureCountForRegex(regex, options));
    return true;
}

// Matching.

bool RegexAdditions::isMatchedByRegex(std::string_view subject, std::string_view regex)
{
    return isMatchedByRegex(subject, regex, kRxWholeString);
}

bool RegexAdditions::isMatchedByRegex(std::string_view subject, std::string_view regex, Range range)
{
    // An invalid expression and a range out of bounds also come back as false; the overload with
    // options tells them apart from no match.
    return valueOr(isMatchedByRegex(subject, regex, kRxNoOptions, range), false);
}

fd::ErrorOr<bool> RegexAdditions::isMatchedByRegex(std::string_view subject, std::string_view regex,
                                                   RxRegexOptions options, Range range)
{
    Call call{"isMatchedByRegex", regex, options, &subject, range};
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    bool found = false;
    // The first match settles the answer, so the walk stops there and no group is read.
    TOV_TRY(op.eachFind([&](UErrorCode&) {
        found = true;
        return false;
    }));
    return found;
}

Range RegexAdditions::rangeOfRegex(std::string_view subject, std::string_view regex)
{
    return rangeOfRegex(subject, regex, kRxWholeString);
}

Range RegexAdditions::rangeOfRegex(std::string_view subject, std::string_view regex, int capture)
{
    // kNotFoundRange covers an error, no match, and a group that took no part.
    return valueOr(rangeOfRegex(subject, regex, kRxNoOptions, kRxWholeString, capture), kNotFoundRange);
}

Range RegexAdditions::rangeOfRegex(std::string_view subject, std::string_view regex, Range range)
{
    return valueOr(rangeOfRegex(subject, regex, kRxNoOptions, range, 0), kNotFoundRange);
}

namespace {

// The range of capture in the first match, with the operation that found it.
fd::ErrorOr<Range> firstMatch(Operation& op, int capture)
{
    if (auto started = op.start(); !started)
        return started.error();
    // Comes after start(), which makes the group count known, and before the search, so a wrong
    // capture is reported even when nothing would match.
    if (auto valid = op.checkCapture(capture); !valid)
        return valid.error();
    Range found = kNotFoundRange;
    TOV_TRY(op.eachFind([&](UErrorCode& status) {
        // The walk ends after this match, but a failed read still leaves its status behind, and
        // eachFind returns that as an error.
        found = op.groupRange(capture, status);
        return false;
    }));
    return found;
}

} // namespace

fd::ErrorOr<Range> RegexAdditions::rangeOfRegex(std::string_view subject, std::string_view regex,
                                                RxRegexOptions options, Range range, int capture)
{
    Call call{"rangeOfRegex", regex, options, &subject, range};
    Operation op(call);
    return firstMatch(op, capture);
}

std::optional<std::string> RegexAdditions::stringByMatching(std::string_view subject, std::string_view regex)
{
    return stringByMatching(subject, regex, kRxWholeString);
}

std::optional<std::string> RegexAdditions::stringByMatching(std::string_view subject, std::string_view regex,
                                                            int capture)
{
    return valueOr(stringByMatching(subject, regex, kRxNoOptions, kRxWholeString, capture), {});
}

std::optional<std::string> RegexAdditions::stringByMatching(std::string_view subject, std::string_view regex,
                                                            Range range)
{
    return valueOr(stringByMatching(subject, regex, kRxNoOptions, range, 0), {});
}

fd::ErrorOr<std::optional<std::string>> RegexAdditions::stringByMatching(std::string_view subject,
                                                                         std::string_view regex, RxRegexOptions options,
                                                                         Range range, int capture)
{
    Call call{"stringByMatching", regex, options, &subject, range};
    Operation op(call);
    // The operation is declared here and not inside firstMatch, because its units are needed again
    // to turn the range into text.
    auto found = TOV_TRY(firstMatch(op, capture));
    // No value means no match or a group that took no part: "(a)|(b)" on "b" with capture 1. An
    // empty match gives an empty string instead: "(a*)b" on "b" with capture 1.
    if (found.location == kNotFound)
        return std::optional<std::string>();
    return std::optional<std::string>(op.stringOf(found));
}

// Lists of matches.

std::vector<std::string> RegexAdditions::componentsMatchedByRegex(std::string_view subject, std::string_view regex)
{
    return componentsMatchedByRegex(subject, regex, 0);
}

std::vector<std::string> RegexAdditions::componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                                  int capture)
{
    // An empty list may stand for an error as well as for no match.
    return valueOr(componentsMatchedByRegex(subject, regex, kRxNoOptions, kRxWholeString, capture), {});
}

std::vector<std::string> RegexAdditions::componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                                  Range range)
{
    return valueOr(componentsMatchedByRegex(subject, regex, kRxNoOptions, range, 0), {});
}

fd::ErrorOr<std::vector<std::string>> RegexAdditions::componentsMatchedByRegex(std::string_view subject,
                                                                               std::string_view regex,
                                                                               RxRegexOptions options, Range range,
                                                                               int capture)
{
    Call call{"componentsMatchedByRegex", regex, options, &subject, range};
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    if (auto valid = op.checkCapture(capture); !valid)
        return valid.error();
    std::vector<std::string> out;
    TOV_TRY(op.eachFind([&](UErrorCode& status) {
        // Only the wanted group is read, which spares the others that eachMatch would collect.
        Range r = op.groupRange(capture, status);
        // Each match adds one entry, so the index is the number of the match. For "(a)|(b)" on
        // "ab", capture 1 gives "a" and then an empty string.
        if (U_SUCCESS(status))
            out.push_back(op.stringOf(r));
        return true;
    }));
    return out;
}

std::vector<std::string> RegexAdditions::captureComponentsMatchedByRegex(std::string_view subject,
                                                                         std::string_view regex)
{
    return captureComponentsMatchedByRegex(subject, regex, kRxWholeString);
}

std::vector<std::string> RegexAdditions::captureComponentsMatchedByRegex(std::string_view subject,
                                                                         std::string_view regex, Range range)
{
    return valueOr(captureComponentsMatchedByRegex(subject, regex, kRxNoOptions, range), {});
}

fd::ErrorOr<std::vector<std::string>> RegexAdditions::captureComponentsMatchedByRegex(std::string_view subject,
                                                                                      std::string_view regex,
                                                                                      RxRegexOptions options,
                                                                                      Range range)
{
    Call call{"captureComponentsMatchedByRegex", regex, options, &subject, range};
    auto all = TOV_TRY(captureComponents(call, Matches::First));
    // Empty only when nothing matched, since a match always supplies at least its whole text.
    // "(\d+)-(\d+)" on "10-20" gives "10-20", "10", "20".
    if (all.empty())
        return std::vector<std::string>();
    return std::move(all.front());
}

std::vector<std::vector<std::string>> RegexAdditions::arrayOfCaptureComponentsMatchedByRegex(std::string_view subject,
                                                                                             std::string_view regex)
{
    return arrayOfCaptureComponentsMatchedByRegex(subject, regex, kRxWholeString);
}

std::vector<std::vector<std::string>>
RegexAdditions::arrayOfCaptureComponentsMatchedByRegex(std::string_view subject, std::string_view regex, Range range)
{
    return valueOr(arrayOfCaptureComponentsMatchedByRegex(subject, regex, kRxNoOptions, range), {});
}

fd::ErrorOr<std::vector<std::vector<std::string>>>
RegexAdditions::arrayOfCaptureComponentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                       RxRegexOptions options, Range range)
{
    Call call{"arrayOfCaptureComponentsMatchedByRegex", regex, options, &subject, range};
    // One inner list per match, each with the whole match first and then every group.
    return captureComponents(call, Matches::Every);
}

// Dictionaries.

RxCaptureDictionary RegexAdditions::dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                              std::initializer_list<RxKeyCapture> keysAndCaptures)
{
    return dictionaryByMatchingRegex(subject, regex, kRxWholeString, keysAndCaptures);
}

RxCaptureDictionary RegexAdditions::dictionaryByMatchingRegex(std::string_view subject, std::string_view regex,
                                                              Range range,
                                                              std::initializer_list<RxKeyCapture> keysAndCaptures)
{
    // The list is passed as a span without a copy; it stays alive until this call returns.
    return valueOr(
        dictionaryByMatchingRegex(subject, regex, kRxNoOptions, range, std::span<const RxKeyCapture>(keysAndCaptures)),
        {});
}

fd::ErrorOr<RxCaptureDictionary>
RegexAdditions::dictionaryByMatchingRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                          Range range, std::span<const RxKeyCapture> keysAndCaptures)
{
    Call call{"dictionaryByMatchingRegex", regex, options, &subject, range};
    // Errors leave here, so an empty dictionary from firstOf then means no match or no group that
    // took part.
    auto all = TOV_TRY(dictionaries(call, Matches::First, keysAndCaptures));
    return firstOf(std::move(all));
}

fd::ErrorOr<RxCaptureDictionary>
RegexAdditions::dictionaryByMatchingRegex(std::string_view subject, std::string_view regex, RxRegexOptions options,
                                          Range range, std::span<const std::string> keys, std::span<const int> captures,
                                          std::size_t count)
{
    Call call{"dictionaryByMatchingRegex", regex, options, &subject, range};
    auto all = TOV_TRY(dictionaries(call, Matches::First, keys, captures, count));
    return firstOf(std::move(all));
}

std::vector<RxCaptureDictionary>
RegexAdditions::arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex,
                                                   std::initializer_list<RxKeyCapture> keysAndCaptures)
{
    return arrayOfDictionariesByMatchingRegex(subject, regex, kRxWholeString, keysAndCaptures);
}

std::vector<RxCaptureDictionary>
RegexAdditions::arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex, Range range,
                                                   std::initializer_list<RxKeyCapture> keysAndCaptures)
{
    return valueOr(arrayOfDictionariesByMatchingRegex(subject, regex, kRxNoOptions, range,
                                                      std::span<const RxKeyCapture>(keysAndCaptures)),
                   {});
}

fd::ErrorOr<std::vector<RxCaptureDictionary>>
RegexAdditions::arrayOfDictionariesByMatchingRegex(std::string_view subject, std::string_view regex,
                                                   RxRegexOptions options, Range range,
                                                   std::span<const RxKeyCapture> keysAndCaptures)
{
    Call call{"arrayOfDictionariesByMatchingRegex", regex, options, &subject, range};
    // One dictionary per match, in subject order.
    return dictionaries(call, Matches::Every, keysAndCaptures);
}

fd::ErrorOr<std::vector<RxCaptureDictionary>> RegexAdditions::arrayOfDictionariesByMatchingRegex(
    std::string_view subject, std::string_view regex, RxRegexOptions options, Range range,
    std::span<const std::string> keys, std::span<const int> captures, std::size_t count)
{
    Call call{"arrayOfDictionariesByMatchingRegex", regex, options, &subject, range};
    return dictionaries(call, Matches::Every, keys, captures, count);
}

// Splitting.

std::vector<std::string> RegexAdditions::componentsSeparatedByRegex(std::string_view subject, std::string_view regex)
{
    return componentsSeparatedByRegex(subject, regex, kRxWholeString);
}

std::vector<std::string> RegexAdditions::componentsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                                    Range range)
{
    return valueOr(componentsSeparatedByRegex(subject, regex, kRxNoOptions, range), {});
}

fd::ErrorOr<std::vector<std::string>> RegexAdditions::componentsSeparatedByRegex(std::string_view subject,
                                                                                 std::string_view regex,
                                                                                 RxRegexOptions options, Range range)
{
    Call call{"componentsSeparatedByRegex", regex, options, &subject, range};
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    std::vector<std::string> out;
    TOV_TRY(op.eachPiece([&](std::span<const Range> piece) {
        // Groups of the separator are put into the same flat list: "a1b" split at "(\d)" gives
        // "a", "1", "b". A caller who wants only the pieces should use an expression without
        // groups.
        for (Range r : piece)
            out.push_back(op.stringOf(r));
        return true;
    }));
    return out;
}

// Replacing.

std::optional<std::string> RegexAdditions::stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                               std::string_view regex,
                                                                               std::string_view replacement)
{
    return stringByReplacingOccurrencesOfRegex(subject, regex, replacement, kRxWholeString);
}

std::optional<std::string> RegexAdditions::stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                               std::string_view regex,
                                                                               std::string_view replacement,
                                                                               Range range)
{
    auto replaced = stringByReplacingOccurrencesOfRegex(subject, regex, replacement, kRxNoOptions, range);
    // No value means an error here, so an empty text remains a valid result.
    if (!replaced)
        return std::nullopt;
    return std::move(replaced).value();
}

fd::ErrorOr<std::string> RegexAdditions::stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                             std::string_view regex,
                                                                             std::string_view replacement,
                                                                             RxRegexOptions options, Range range)
{
    Call call{"stringByReplacingOccurrencesOfRegex", regex, options, &subject, range, &replacement};
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    // Gives the text of the range and not of the whole subject: replacing "b" by "x" in "abcabc"
    // with range {0, 3} gives "axc".
    auto replaced = TOV_TRY(op.replace(replacement));
    return std::move(replaced.first);
}

std::optional<std::string> RegexAdditions::stringByReplacingOccurrencesOfRegex(std::string_view subject,
                                                                               std::string_view regex,
                                                                               const RxReplacementBlock& block)
{
    // Goes through the block path, where the answers are taken literally and not as a template.
    auto replaced = stringByReplacingOccurrencesOfRegex(subject, regex, kRxNoOptions, kRxWholeString,
                                                        kRxEnumerationNoOptions, block);
    if (!replaced)
        return std::nullopt;
    return std::move(replaced).value();
}

fd::ErrorOr<std::string> RegexAdditions::stringByReplacingOccurrencesOfRegex(
    std::string_view subject, std::string_view regex, RxRegexOptions options, Range range,
    RxRegexEnumerationOptions enumerationOptions, const RxReplacementBlock& block)
{
    Call call = blockCall("stringByReplacingOccurrencesOfRegex", regex, options, subject, range, enumerationOptions);
    auto replaced = TOV_TRY(replaceUsingBlock(call, enumerationOptions, block, Result::RangeText));
    return std::move(replaced.text);
}

// Enumerating.

bool RegexAdditions::enumerateStringsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                    const RxMatchBlock& block)
{
    // False means an error only. A search without a match and a block that stopped early both give
    // true.
    return enumerateStringsMatchedByRegex(subject, regex, kRxNoOptions, kRxWholeString, kRxEnumerationNoOptions, block)
        .ok();
}

fd::ErrorOr<void> RegexAdditions::enumerateStringsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                                 RxRegexOptions options, Range range,
                                                                 RxRegexEnumerationOptions enumerationOptions,
                                                                 const RxMatchBlock& block)
{
    Call call = blockCall("enumerateStringsMatchedByRegex", regex, options, subject, range, enumerationOptions);
    return enumerate(call, Walk::Matches, enumerationOptions, block);
}

bool RegexAdditions::enumerateStringsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                      const RxMatchBlock& block)
{
    // As with matches, false stands for an error and not for a subject without separators.
    return enumerateStringsSeparatedByRegex(subject, regex, kRxNoOptions, kRxWholeString, kRxEnumerationNoOptions,
                                            block)
        .ok();
}

fd::ErrorOr<void> RegexAdditions::enumerateStringsSeparatedByRegex(std::string_view subject, std::string_view regex,
                                                                   RxRegexOptions options, Range range,
                                                                   RxRegexEnumerationOptions enumerationOptions,
                                                                   const RxMatchBlock& block)
{
    Call call = blockCall("enumerateStringsSeparatedByRegex", regex, options, subject, range, enumerationOptions);
    // For each piece the block gets the piece at index 0 and the groups of the separator after it.
    // For the last piece those groups are kNotFoundRange.
    return enumerate(call, Walk::Pieces, enumerationOptions, block);
}

// Replacing in place.

long RegexAdditions::replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                               std::string_view replacement)
{
    return replaceOccurrencesOfRegex(receiver, regex, replacement, kRxWholeString);
}

long RegexAdditions::replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                               std::string_view replacement, Range range)
{
    // -1 marks an error; 0 means that nothing matched.
    return valueOr(replaceOccurrencesOfRegex(receiver, regex, replacement, kRxNoOptions, range), -1L);
}

fd::ErrorOr<long> RegexAdditions::replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                                            std::string_view replacement, RxRegexOptions options,
                                                            Range range)
{
    // A view of the receiver's own bytes, without a copy. It holds only while the receiver is
    // unchanged, so the assignment has to come last.
    std::string_view subject = receiver;
    Call call{"replaceOccurrencesOfRegex", regex, options, &subject, range, &replacement};
    Operation op(call);
    if (auto started = op.start(); !started)
        return started.error();
    auto replaced = TOV_TRY(op.replace(replacement));
    // spliced builds a new string from the old bytes before the assignment replaces them. In
    // "aabb" with range {2, 2}, "b" replaced by "c" gives "cc", which is put back as "aacc". With
    // no match the receiver is not written.
    if (replaced.second > 0)
        receiver = op.spliced(replaced.first);
    return replaced.second;
}

long RegexAdditions::replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                               const RxReplacementBlock& block)
{
    return valueOr(
        replaceOccurrencesOfRegex(receiver, regex, kRxNoOptions, kRxWholeString, kRxEnumerationNoOptions, block), -1L);
}

fd::ErrorOr<long> RegexAdditions::replaceOccurrencesOfRegex(std::string& receiver, std::string_view regex,
                                                            RxRegexOptions options, Range range,
                                                            RxRegexEnumerationOptions enumerationOptions,
                                                            const RxReplacementBlock& block)
{
    // The block may change the receiver; the enumeration reads a copy of it.
    const std::string original = receiver;
    std::string_view subject = original;
    Call call = blockCall("replaceOccurrencesOfRegex", regex, options, subject, range, enumerationOptions);
    // The whole text is asked for, so the parts outside the range come from the copy taken at the
    // start.
    auto replaced = TOV_TRY(replaceUsingBlock(call, enumerationOptions, block, Result::WholeText));
    // After at least one match this overwrites whatever the block did to the receiver. With no
    // match, or on an error, the receiver is not assigned.
    if (replaced.count > 0)
        receiver = std::move(replaced.text);
    return replaced.count;
}

// Caches.

void RegexAdditions::flushCachedRegexData(std::string_view subject)
{
    RxExpressionCache::flush(subject);
}

void RegexAdditions::clearStringCache()
{
    RxExpressionCache::clear();
}

} // namespace tov
