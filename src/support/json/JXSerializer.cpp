// The JSON encoder: one pass over the Value tree into a growing buffer that
// becomes the result without a copy. Text is searched sixteen bytes at a time
// for what needs escaping and copied in runs.
#include "support/json/JXSerializer.h"

#include "support/json/JSONDecoder.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXDoubleText.h"
#include "support/json/JXErrors.h"
#include "support/json/JXUtf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

namespace tov {

namespace {

// Turns a Value tree into JSON text, held in a string or a byte vector. The public entry points
// pick the buffer type and go through serializeInto, which sets up one Encoder for the call. Its
// run checks the root, encode dispatches on the kind of each value, and arrays and dictionaries
// call back into encode one level deeper. The writers share one cursor into the output, and room
// must be reserved before anything is stored through it. A failure keeps its message and travels
// back up as false until run empties the buffer and returns the error.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

constexpr char kHex[] = "0123456789abcdef";

// Decimal digits of v ending at `end`; returns the first digit.
char* writeUnsigned(std::uint64_t v, char* end)
{
    char* p = end;
    // Fills the buffer backwards, two digits for each division: 12345 stores 45, then 23, then the
    // single 1. The largest 64-bit value needs 20 bytes before `end`.
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + pair, 2);
    }
    // v is below 100 here. Zero skips the loop and this branch, so it still yields the one digit
    // 0.
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + v * 2, 2);
        return p;
    }
    *--p = static_cast<char>('0' + v);
    return p;
}

// Copies a short run without a library call; both ends stay inside the run.
inline void copyBytes(char* to, const void* from, std::size_t n)
{
    const char* f = static_cast<const char*>(from);
    if (n > 16) {
        std::memcpy(to, f, n);
        return;
    }
    // Two loads of eight cover 8 to 16 bytes by overlapping: for n = 11 they take bytes 0-7 and
    // 3-10, and the shared bytes are stored twice with the same values. Nothing past the run is
    // read or written, so callers need no slack behind it.
    if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, f, 8);
        std::memcpy(&b, f + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
        return;
    }
    // The same overlap with four-byte loads, for 4 to 7 bytes.
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, f, 4);
        std::memcpy(&b, f + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        to[i] = f[i];
}

// UTF-16 code-unit order of two UTF-8 texts: byte order, except that
// characters from U+10000 on (surrogate pairs) sort before U+E000-U+FFFF.
bool utf16Less(std::string_view a, std::string_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, since a plain char may be signed and would put non-ASCII bytes
        // before ASCII.
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x == y)
            continue;
        // Equal prefixes mean both bytes lead a character here.
        if (x >= 0xEE && y >= 0xEE && (x >= 0xF0) != (y >= 0xF0))
            return x >= 0xF0;
        // For all other pairs byte order and UTF-16 order agree. The exception above covers cases
        // such as U+1F600 (lead byte 0xF0, first unit 0xD83D) against U+E000 (lead byte 0xEE, unit
        // 0xE000), where the larger byte must sort first.
        return x < y;
    }
    // One text is a prefix of the other, and the shorter sorts first.
    return a.size() < b.size();
}

// Writes one value tree into `out`. The buffer's size, not just its capacity, is the writable
// area: it is kept larger than the text while encoding and is cut to the cursor at the end of run.
// The object is meant for a single run, as neither the cursor nor the failure state is reset.
template <class Buffer> class Encoder {
public:
    Encoder(Buffer& out, JXSerializeOptionFlags options, JXEncodeOptionFlags encodeOption,
            const JXUnsupportedFormatter& formatter)
        : out_(out), options_(options), encodeOption_(encodeOption), formatter_(formatter)
    {
        out_.resize(4096);
        base_ = reinterpret_cast<char*>(out_.data());
        p_ = base_;
        end_ = base_ + out_.size();
    }

    fd::ErrorOr<void> run(const fd::Value& object)
    {
        // These type limits concern the root only; nested values go straight to encode. The
        // collection limit is tested first when both flags are set.
        if ((encodeOption_ & kJXEncodeOptionCollectionObj) && !object.isArray() && !object.isDictionary())
            fail("Unable to serialize object class " + jxClassName(object) +
                 ", expected a NSArray or NSDictionary.");
        else if ((encodeOption_ & kJXEncodeOptionStringObj) && !object.isText())
            fail("Unable to serialize object class " + jxClassName(object) + ", expected a NSString.");
        else
            encode(object, 0);
        // Drops the unused tail so that the size is the length of the text; after a failure the
        // partial output goes too.
        out_.resize(failed_ ? 0 : static_cast<std::size_t>(p_ - base_));
        if (failed_)
            return jxError(message_);
        return {};
    }

private:
    // Always returns false, so that a writer can record the message and stop in one statement. The
    // first message wins.
    bool fail(std::string message)
    {
        if (!failed_) {
            failed_ = true;
            message_ = std::move(message);
        }
        return false;
    }

    // Room for n more bytes at p_.
    void reserve(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - p_) >= n)
            return;
        // The offset must be taken before the resize, which may move the storage and leave all
        // three pointers dangling.
        std::size_t used = static_cast<std::size_t>(p_ - base_);
        // Doubling keeps the cost of repeated growth low; the second term covers one large
        // request. With a size of 4096, 4000 bytes used and n = 10000, the new size is 18096, not
        // 8192.
        out_.resize(std::max(out_.size() * 2, used + n + 4096));
        base_ = reinterpret_cast<char*>(out_.data());
        p_ = base_ + used;
        end_ = base_ + out_.size();
    }

    void put(char c)
    {
        reserve(1);
        *p_++ = c;
    }

    void put(std::string_view s)
    {
        reserve(s.size());
        copyBytes(p_, s.data(), s.size());
        p_ += s.size();
    }

    bool pretty() const { return options_ & kJXSerializeOptionPretty; }

    void newline(int depth)
    {
        // Two spaces for each level: depth 3 needs seven bytes, the line break and six spaces.
        std::size_t indent = 2 * static_cast<std::size_t>(depth);
        reserve(indent + 1);
        *p_++ = '\n';
        std::memset(p_, ' ', indent);
        p_ += indent;
    }

    // `depth` is the number of containers around v, 0 for the root. A false result means that fail
    // has been called and the caller must stop.
    bool encode(const fd::Value& v, int depth)
    {
        switch (v.kind()) {
        // Only a root text can lose its quotes; its contents are escaped all the same.
        case fd::Kind::Text: return encodeText(v.text(), !(depth == 0 && (encodeOption_ & kJXEncodeOptionStringObjTrimQuotes)));
        case fd::Kind::Int: {
            // writeDigits does not reserve, so the room is made here: a sign and 19 digits, or 20
            // digits for an unsigned value, fit in 24 bytes.
            reserve(24);
            std::int64_t i = v.asInt();
            // Negated as unsigned because the smallest int64 has no positive counterpart:
            // -9223372036854775808 gives the magnitude 9223372036854775808 without signed
            // overflow.
            std::uint64_t magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            if (i < 0)
                *p_++ = '-';
            writeDigits(magnitude);
            return true;
        }
        case fd::Kind::UInt:
            reserve(24);
            writeDigits(v.asUInt());
            return true;
        case fd::Kind::Double: return encodeDouble(v.asDouble());
        case fd::Kind::Bool: put(v.asBool() ? std::string_view("true") : std::string_view("false")); return true;
        case fd::Kind::Null: put("null"); return true;
        case fd::Kind::Array: return encodeArray(v, depth);
        case fd::Kind::Dictionary: return encodeDictionary(v, depth);
        default: return encodeUnsupported(v, depth);
        }
    }

    void writeDigits(std::uint64_t v)
    {
        // The digits are produced from the last to the first and their count is not known
        // beforehand, so they are built at the end of a scratch buffer and then moved to the
        // cursor.
        char buf[24];
        char* first = writeUnsigned(v, buf + sizeof buf);
        std::size_t n = static_cast<std::size_t>(buf + sizeof buf - first);
        copyBytes(p_, first, n);
        p_ += n;
    }

    bool encodeDouble(double d)
    {
        if (!std::isfinite(d))
            return fail("Floating point values must be finite.  JSON does not support NaN or Infinity.");
        // jxWriteDouble17 stores directly at the cursor and returns the new one, so the room has
        // to exist before the call.
        reserve(32);
        p_ = jxWriteDouble17(d, p_);
        return true;
    }

    bool encodeUnsupported(const fd::Value& v, int depth)
    {
        // Without a formatter the replacement is nil, which takes the same error path as a
        // formatter that declines.
        fd::Value replacement = formatter_ ? formatter_(v) : fd::Value();
        if (replacement.isNil())
            return fail("Unable to serialize object class " + jxClassName(v) + ".");
        // Refusing these kinds keeps a formatter that answers with another unsupported value from
        // being asked again without end.
        if (!isSupported(replacement))
            return fail("Unable to serialize object class " + jxClassName(replacement) +
                        " that was returned by the unsupported class formatter.  Original object class was " +
                        jxClassName(v) + ".");
        // The replacement takes the place of v, so the depth stays the same. Containers returned
        // by the formatter still count towards the nesting limit.
        return encode(replacement, depth);
    }

    static bool isSupported(const fd::Value& v)
    {
        switch (v.kind()) {
        case fd::Kind::Nil:
        case fd::Kind::Data:
        case fd::Kind::Date:
        case fd::Kind::Object: return false;
        default: return true;
        }
    }

    bool encodeText(std::string_view text, bool quotes)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        const bool slash = options_ & kJXSerializeOptionEscapeForwardSlashes;
        const bool escapeUnicode = options_ & kJXSerializeOptionEscapeUnicode;
        // Enough for text without escapes plus both quotes. Escapes make the output longer, so the
        // later steps reserve again.
        reserve(text.size() + 2);
        if (quotes)
            *p_++ = '"';
        for (;;) {
            // Everything up to `stop` can be copied as it is; each pass then deals with what
            // stands at the stop.
            const unsigned char* stop = slash ? jxFindStop<kJXStopControl | kJXStopHigh | kJXStopSlash>(p, end)
                                              : jxFindStop<kJXStopControl | kJXStopHigh>(p, end);
            if (stop != p) {
                std::size_t n = static_cast<std::size_t>(stop - p);
                reserve(n + 1);
                copyBytes(p_, p, n);
                p_ += n;
            }
            p = stop;
            if (p == end)
                break;
            unsigned char c = *p;
            if (c >= 0x80) {
                if (!escapeUnicode) {
                    // Validates and copies a stretch of non-ASCII text in one go. No progress
                    // means that the bytes at p are not valid UTF-8, and the whole encoding fails.
                    const unsigned char* run = jxSkipUtf8(p, end);
                    if (run == p)
                        return fail("An error occurred converting the contents of a NSString to UTF8.");
                    std::size_t n = static_cast<std::size_t>(run - p);
                    reserve(n + 1);
                    copyBytes(p_, p, n);
                    p_ += n;
                    p = run;
                    continue;
                }
                // Each character needs its own escape here, so they are decoded one by one.
                JXUtf8Sequence s = jxCheckUtf8(p, end);
                if (s.status != JXUtf8Sequence::Status::Valid)
                    return fail("An error occurred converting the contents of a NSString to UTF8.");
                writeUnicodeEscape(s.codePoint);
                p += s.length;
                continue;
            }
            // Six bytes hold the longest form, a backslash, u and four digits.
            reserve(6);
            *p_++ = '\\';
            switch (c) {
            case '\b': *p_++ = 'b'; break;
            case '\t': *p_++ = 't'; break;
            case '\n': *p_++ = 'n'; break;
            case '\f': *p_++ = 'f'; break;
            case '\r': *p_++ = 'r'; break;
            case '"':
            case '\\':
            case '/': *p_++ = static_cast<char>(c); break;
            default: writeUnit(c, false); break;
            }
            ++p;
        }
        if (quotes)
            put('"');
        return true;
    }

    // "u" and four lower-case hex digits (the backslash is written already
    // unless `withBackslash`).
    void writeUnit(unsigned unit, bool withBackslash)
    {
        reserve(6);
        if (withBackslash)
            *p_++ = '\\';
        *p_++ = 'u';
        *p_++ = kHex[(unit >> 12) & 0xF];
        *p_++ = kHex[(unit >> 8) & 0xF];
        *p_++ = kHex[(unit >> 4) & 0xF];
        *p_++ = kHex[unit & 0xF];
    }

    void writeUnicodeEscape(char32_t c)
    {
        if (c < 0x10000) {
            writeUnit(c, true);
            return;
        }
        // A surrogate pair. 0xD7C0 is 0xD800 less 0x40, the value of 0x10000 >> 10, so the offset
        // is taken off in the same addition. U+1F600 gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        writeUnit(0xD7C0 + (c >> 10), true);
        writeUnit(0xDC00 + (c & 0x3FF), true);
    }

    bool enter(int depth)
    {
        // The root container enters with depth 0, so exactly kJXMaximumDepth levels are allowed.
        // This also bounds the recursion of encode.
        if (depth >= kJXMaximumDepth)
            return fail("Arrays and objects are nested more than " + std::to_string(kJXMaximumDepth) +
                        " levels deep.");
        return true;
    }

    bool encodeArray(const fd::Value& v, int depth)
    {
        if (!enter(depth))
            return false;
        put('[');
        // Runs for an empty array too, so its brackets end up on separate lines with an indented
        // blank line between them.
        if (pretty())
            newline(depth + 1);
        bool first = true;
        for (const fd::Value& item : static_cast<const fd::ArrayStorage*>(v.heap())->items()) {
            if (!first) {
                put(',');
                if (pretty())
                    newline(depth + 1);
            }
            first = false;
            if (!encode(item, depth + 1))
                return false;
        }
        if (pretty())
            newline(depth);
        put(']');
        return true;
    }

    bool encodeMember(const fd::DictEntry& e, bool first, int depth)
    {
        if (!first) {
            put(',');
            if (pretty())
                newline(depth + 1);
        }
        // Keys bypass encode: they are always quoted and never reach the formatter.
        if (!encodeText(e.key.text(), true))
            return false;
        if (pretty())
            put(": ");
        else
            put(':');
        return encode(e.value, depth + 1);
    }

    bool encodeDictionary(const fd::Value& v, int depth)
    {
        if (!enter(depth))
            return false;
        put('{');
        if (pretty())
            newline(depth + 1);
        // The cast yields null for other dictionary types, which are then read through the general
        // Value interface.
        const JXDictionary* jx = JXDictionary::cast(v);
        std::size_t n = jx ? jx->count() : v.size();
        if (pretty()) {
            // Sorts positions instead of entries, so the dictionary itself is left untouched. Only
            // pretty output is sorted; compact output follows the entry order.
            std::vector<std::size_t> order(n);
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return utf16Less(v.entryAt(a).key.text(), v.entryAt(b).key.text());
            });
            for (std::size_t i = 0; i < n; ++i)
                if (!encodeMember(v.entryAt(order[i]), i == 0, depth))
                    return false;
        } else if (jx) {
            for (std::size_t i = 0; i < n; ++i)
                if (!encodeMember(jx->entryAt(i), i == 0, depth))
                    return false;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (!encodeMember(v.entryAt(i), i == 0, depth))
                    return false;
        }
        if (pretty())
            newline(depth);
        put('}');
        return true;
    }

    // Held by reference, as is the formatter, so both must outlive the encoder.
    Buffer& out_;
    const JXSerializeOptionFlags options_;
    const JXEncodeOptionFlags encodeOption_;
    const JXUnsupportedFormatter& formatter_;
    // base_ <= p_ <= end_, all within out_. Only reserve may resize the buffer while encoding, as
    // it sets all three again.
    char* base_;
    char* p_;
    char* end_;
    bool failed_ = false;
    std::string message_;
};

template <class Buffer>
fd::ErrorOr<Buffer> serializeInto(const fd::Value& object, JXSerializeOptionFlags options,
                                  JXEncodeOptionFlags encodeOption, const JXUnsupportedFormatter& formatter)
{
    Buffer out;
    Encoder<Buffer> encoder(out, options, encodeOption, formatter);
    if (auto r = encoder.run(object); !r)
        return r.error();
    return out;
}

} // namespace

fd::ErrorOr<std::string> JXSerializer::serializeToString(const fd::Value& object, JXSerializeOptionFlags options,
                                                         JXEncodeOptionFlags encodeOption,
                                                         const JXUnsupportedFormatter& formatter)
{
    return serializeInto<std::string>(object, options, encodeOption, formatter);
}

fd::ErrorOr<std::vector<std::uint8_t>> JXSerializer::serializeToData(const fd::Value& object,
                                                                     JXSerializeOptionFlags options,
                                                                     JXEncodeOptionFlags encodeOption,
                                                                     const JXUnsupportedFormatter& formatter)
{
    return serializeInto<std::vector<std::uint8_t>>(object, options, encodeOption, formatter);
}

fd::ErrorOr<fd::Value> JXSerializer::serializeObject(const fd::Value& object, JXSerializeOptionFlags options,
                                                     JXEncodeOptionFlags encodeOption,
                                                     const JXUnsupportedFormatter& formatter)
{
    // Only the bits that choose the result type; the full set of options is still passed on for
    // the root checks and the quotes.
    JXEncodeOptionFlags deliver = encodeOption & kJXEncodeOptionAsTypeMask;
    if (deliver == kJXEncodeOptionAsString) {
        auto text = TOV_TRY(serializeToString(object, options, encodeOption, formatter));
        return fd::Value(text);
    }
    if (deliver == kJXEncodeOptionAsData) {
        auto data = TOV_TRY(serializeToData(object, options, encodeOption, formatter));
        return fd::Value::data(data);
    }
    // Encoding problems come first; only a text that could be written has no way out.
    TOV_TRY(serializeToString(object, options, encodeOption, formatter));
    return jxError("Unknown encode as type.");
}

} // namespace tov
