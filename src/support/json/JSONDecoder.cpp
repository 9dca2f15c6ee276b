// The JSON decoder: a byte-level tokenizer and recursive parser over the input
// in place. Members are built on one value stack and moved into their
// container when it closes; strings without escapes are taken straight from
// the input.
#include "support/json/JSONDecoder.h"

#include "support/json/JXArena.h"
#include "support/json/JXArray.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXErrors.h"
#include "support/json/JXNumber.h"
#include "support/json/JXTokenCache.h"
#include "support/json/JXUtf8.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace tov {

namespace {

// Used both for a byte that starts no token and for input that ends where a token was due. It goes
// to fail() as an argument of "%s", never as the format itself.
constexpr const char* kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";

// A stack that starts inside the parser and moves to the heap only when it
// must grow, doubling, in multiples of `Round` entries.
template <class T, std::size_t Inline, std::size_t Round> class ParseStack {
public:
    ParseStack() = default;
    // data_ points into the object's own inline_ until the first growth, so a copied stack would
    // point into the other one's storage.
    ParseStack(const ParseStack&) = delete;
    ParseStack& operator=(const ParseStack&) = delete;
    ~ParseStack()
    {
        // The entries lie in raw memory, so they need explicit destruction before the block is
        // freed.
        popTo(0);
        if (data_ != inlineData())
            std::free(data_);
    }

    std::size_t size() const noexcept { return size_; }
    T* at(std::size_t i) noexcept { return data_ + i; }
    T& top() noexcept { return data_[size_ - 1]; }
    // Room for `extra` more entries.
    void reserve(std::size_t extra)
    {
        // push() and pushFrom() do no bounds check, so the room must be reserved first. Growth
        // moves the entries, so pointers from at() do not survive this call.
        if (size_ + extra > capacity_)
            grow(size_ + extra);
    }
    // Only after reserve().
    template <class... A> void push(A&&... args)
    {
        // Constructs in place at the first unused slot; size_ goes up only afterwards, so a
        // constructor that throws leaves no half-made entry to be destroyed.
        new (data_ + size_) T(std::forward<A>(args)...);
        ++size_;
    }
    // Destroys the entries above n.
    void popTo(std::size_t n) noexcept
    {
        // For plain entries such as the 32-bit key hashes the loop is compiled out and popping
        // only lowers size_.
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t i = n; i < size_; ++i)
                data_[i].~T();
        }
        size_ = n;
    }
    // Makes the entry at the top from f's result, without a temporary.
    template <class F> void pushFrom(F&& f)
    {
        new (data_ + size_) T(f());
        ++size_;
    }
    // Drops the entries above n without destroying them (they were moved away).
    void forgetTo(std::size_t n) noexcept { size_ = n; }

private:
    T* inlineData() noexcept { return reinterpret_cast<T*>(inline_); }
    // Takes the larger of the need and twice the capacity, then rounds up to a multiple of Round.
    // With Inline 1024 and Round 2048, wanting 1025 gives max(1025, 2048) = 2048; wanting 2049
    // later gives 4096. With Inline 512, the first growth gives 1024, rounded up to 2048.
    void grow(std::size_t wanted)
    {
        // Doubling keeps the copies of a long array's members linear in its length.
        std::size_t capacity = (std::max(wanted, capacity_ * 2) + Round - 1) / Round * Round;
        // A failed allocation throws before any member has changed, so the stack can still be
        // destroyed as it was. JSONDecoder::parse() turns the exception into an error.
        T* grown = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!grown)
            throw std::bad_alloc();
        // Values are moved by their bytes, as their own move does.
        std::memcpy(static_cast<void*>(grown), static_cast<const void*>(data_), size_ * sizeof(T));
        // The old entries now live in the new block as bytes, so the old block is freed without
        // running their destructors. The inline storage was not allocated and must not be freed.
        if (data_ != inlineData())
            std::free(data_);
        data_ = grown;
        capacity_ = capacity;
    }

    alignas(T) unsigned char inline_[Inline * sizeof(T)];
    T* data_ = inlineData();
    std::size_t size_ = 0;
    std::size_t capacity_ = Inline;
};

// The buffer of strings with escapes, doubling in multiples of 4096 bytes.
class StringBuffer {
public:
    StringBuffer() = default;
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;
    ~StringBuffer()
    {
        if (data_ != inline_)
            std::free(data_);
    }

    // Keeps the memory, so a buffer that grew for one long string serves the later ones without
    // allocating again.
    void clear() noexcept { size_ = 0; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
    // Room for n more bytes plus 16 spare.
    unsigned char* room(std::size_t n)
    {
        // The spare bytes are counted in the test, so they exist after every call. At size 2029 in
        // the inline buffer, room(4) needs 2029 + 4 + 16 = 2049, one more than 2048, and grows to
        // 4096.
        if (size_ + n + 16 > capacity_)
            grow(size_ + n + 16);
        return data_ + size_;
    }
    void commit(std::size_t n) noexcept { size_ += n; }
    void append(const unsigned char* p, std::size_t n)
    {
        // room() may free the old block before the copy starts, so p must not point into this
        // buffer. The parser passes input bytes or a local one.
        std::memcpy(room(n), p, n);
        size_ += n;
    }
    // Four bytes are the most one code point takes in UTF-8; size_ goes up by the count the
    // encoder returns.
    void append(char32_t c) { size_ += jxEncodeUtf8(c, room(4)); }

private:
    void grow(std::size_t wanted)
    {
        std::size_t capacity = (std::max(wanted, capacity_ * 2) + 4095) / 4096 * 4096;
        auto* grown = static_cast<unsigned char*>(std::malloc(capacity));
        if (!grown)
            throw std::bad_alloc();
        std::memcpy(grown, data_, size_);
        if (data_ != inline_)
            std::free(data_);
        data_ = grown;
        capacity_ = capacity;
    }

    unsigned char inline_[2048];
    unsigned char* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = sizeof inline_;
};

// By the time a Number, String, True, False or Null token is returned, its value is already on the
// value stack. Bracket, colon and comma tokens push nothing, and Failed means the message has been
// recorded.
enum class Token : std::uint8_t {
    None, // no token starts here
    Failed,
    Number,
    String,
    ObjectOpen,
    ObjectClose,
    ArrayOpen,
    ArrayClose,
    Colon,
    Comma,
    True,
    False,
    Null,
};

// Tokens whose value is complete and pushed. The two opening brackets are left out: they also
// start a value, but parseNested() must still read it.
bool isValueToken(Token t)
{
    return t == Token::Number || t == Token::String || t == Token::True || t == Token::False || t == Token::Null;
}

// What a container accepts next.
enum Allowed : unsigned {
    kValue = 1, // a value in an array, a key in an object
    kComma = 2,
    // The bits combine into the state of a container: kValue | kClose after the opener, kComma |
    // kClose after a member, kValue alone after a comma. The last has no kClose, which is why
    // "[1,]" is refused.
    kClose = 4,
};

// Handles one input from start to end. parseArray() and parseObject() look at bytes directly; on a
// byte they do not expect they pass the cursor, unmoved, to the token loops, which choose the
// error message. On success a container leaves exactly one value at its base position, on failure
// nothing above it.
class Parser {
public:
    // cur_ and end_ are computed from begin_, which works because begin_ is declared before them;
    // members are initialised in declaration order, not in the order of this list.
    Parser(const char* bytes, std::size_t length, JXParseOptionFlags options, JXMutability mutability,
           JXTokenCache& cache)
        : begin_(reinterpret_cast<const unsigned char*>(bytes)), cur_(begin_), end_(begin_ + length), options_(options),
          mutability_(mutability), cache_(cache), arena_(JXArena::create(length))
    {}
    ~Parser()
    {
        // Members are destroyed only after this body has run. Without the explicit pop, containers
        // still on the stack after an error would be released after the arena was told that the
        // parse is over.
        values_.popTo(0);
        arena_->finishParse();
    }

    fd::ErrorOr<fd::Value> run();

private:
    // ---- errors
    bool fail(const unsigned char* at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool failExpected(const unsigned char* tokenStart, unsigned allowed, const char* valueName, const char* closeName);

    // ---- white space and tokens
    // Most tokens follow the one before at once: a byte that can start no
    // white space (nor comment, nor Unicode newline) is checked inline.
    __attribute__((always_inline)) void skipSpace()
    {
        if (cur_ < end_ && startsNoSpace(*cur_))
            return;
        skipSpaceRun();
    }
    // The options are not looked at here. In strict mode a '/' or a byte from 0x80 up also goes to
    // skipSpaceRun(), which returns without moving, and the tokenizer then reports the byte.
    static bool startsNoSpace(unsigned char c) { return c > ' ' && c != '/' && c < 0x80; }
    // Each line end passed here adds one to line_, which errors report. The run stops at the first
    // byte that is neither white space nor, with the options on, a comment or Unicode newline.
    void skipSpaceRun()
    {
        while (cur_ < end_) {
            unsigned char c = *cur_;
            if (c == ' ' || c == '\t') {
                ++cur_;
                continue;
            }
            if (c == '\n') {
                // Indentation follows most line ends.
                ++line_;
                cur_ = jxSkipBlanks(cur_ + 1, end_);
                continue;
            }
            // A carriage return and a line feed right after it count as one line end: "\r\n\r"
            // adds two lines, not three.
            if (c == '\r') {
                ++line_;
                ++cur_;
                if (cur_ < end_ && *cur_ == '\n')
                    ++cur_;
                continue;
            }
            // When skipExtraSpace() has passed something the loop goes round again, so blanks,
            // comments and newlines may follow each other in any order.
            if (!(options_ & (kJXParseOptionComments | kJXParseOptionUnicodeNewlines)) || !skipExtraSpace())
                return;
        }
    }
    bool skipExtraSpace();
    std::size_t unicodeNewlineAt(const unsigned char* p) const;
    // Passes one line end at cur_ (counting it) if there is one.
    bool passLineEnd();
    // Sets start to the first byte after white space, so that the caller can quote the token from
    // start to cur_. With key set, a string also gets its hash pushed.
    Token next(const unsigned char*& start, bool key);
    Token scanScalar();
    bool scanString(bool key);
    bool scanStringSlow(const unsigned char* quote, const unsigned char* p, bool key);
    bool readHex4(const unsigned char* quote, const unsigned char* p, char32_t& out);
    void emitString(std::string_view bytes, bool key);
    bool scanNumber();

    // ---- containers
    enum class ValueResult : std::uint8_t { Ok, Failed, NotAValue };
    // The point at which parseMemberTokens() takes over from parseObject(): before the colon, or
    // after it.
    enum class MemberPart : std::uint8_t { Colon, Value };
    ValueResult parseValue();
    bool startToken();
    bool parseNested(Token t);
    bool parseArray();
    bool parseArrayTokens(std::size_t base, unsigned allowed);
    void closeArray(std::size_t base);
    bool parseObject();
    bool parseObjectTokens(std::size_t base, std::size_t hashBase, unsigned allowed);
    bool parseMemberTokens(std::size_t base, std::size_t hashBase, unsigned allowed, MemberPart part);
    bool unwindObject(std::size_t base, std::size_t hashBase);
    void closeObject(std::size_t base, std::size_t hashBase);

    const unsigned char* const begin_;
    const unsigned char* cur_;
    const unsigned char* const end_;
    const JXParseOptionFlags options_;
    const JXMutability mutability_;
    // Belongs to the JSONDecoder and outlives this parser, so strings cached in one parse can
    // serve the next.
    JXTokenCache& cache_;
    JXArena* const arena_; // the containers' memory
    // Only white space and comments advance it. Strings need no counting of line feeds and
    // carriage returns, because a raw byte below 0x20 inside a string is an error.
    long line_ = 1;
    // Changed only by parseNested(), up before a container and down after it, whether it succeeded
    // or not.
    int depth_ = 0;

    // Set by the first error and never cleared; message_, errorIndex_ and errorLine_ have meaning
    // only when it is set.
    bool failed_ = false;
    std::string message_;
    std::size_t errorIndex_ = 0;
    long errorLine_ = 0;

    // The members of all open containers lie here one above the other, each container's from its
    // base upwards. In an object, keys and values alternate.
    ParseStack<fd::Value, 1024, 2048> values_;
    // One hash for each key on values_, in the same order, so that the pair at position i of an
    // object has its hash at hashBase + i.
    ParseStack<std::uint32_t, 512, 2048> hashes_;
    StringBuffer text_;
};

bool Parser::fail(const unsigned char* at, const char* format, ...)
{
    // The first error wins. Callers may therefore add a more general message on the way out, as
    // run() does, without hiding the exact one. The constant false result lets them write "return
    // fail(...)".
    if (failed_)
        return false;
    failed_ = true;
    char buf[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, so a very long number or token quoted in a message
    // cannot overrun the buffer.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    message_ = buf;
    // The index is an offset from the first byte of the input. The line is the one reached when
    // fail() is called, which can differ from the line of `at`.
    errorIndex_ = static_cast<std::size_t>(at - begin_);
    errorLine_ = line_;
    return false;
}

// "Expected a value or a ']', not 'x'": names what the state allows, in the
// order value, comma, closer, then quotes the token.
bool Parser::failExpected(const unsigned char* tokenStart, unsigned allowed, const char* valueName,
                          const char* closeName)
{
    const char* names[3];
    int n = 0;
    if (allowed & kValue)
        names[n++] = valueName;
    if (allowed & kComma)
        names[n++] = "a comma";
    if (allowed & kClose)
        names[n++] = closeName;
    // The token is quoted by length because the input need not end in a zero byte. For "[1:2]" the
    // allowed set is kComma | kClose, which gives "Expected a comma or a ']', not ':'" at index 3,
    // just past the colon.
    int length = static_cast<int>(cur_ - tokenStart);
    const char* token = reinterpret_cast<const char*>(tokenStart);
    if (n >= 2)
        return fail(cur_, "Expected %s or %s, not '%*.*s'", names[0], names[1], length, length, token);
    return fail(cur_, "Expected %s, not '%*.*s'", n ? names[0] : "", length, length, token);
}

std::size_t Parser::unicodeNewlineAt(const unsigned char* p) const
{
    // The length doubles as the answer: 0 means no such newline here, or the option is off. Sizes
    // are checked before bytes, so a sequence cut off by the end of input does not match.
    if (!(options_ & kJXParseOptionUnicodeNewlines))
        return 0;
    if (end_ - p >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))
        return 3;
    if (end_ - p >= 2 && p[0] == 0xC2 && p[1] == 0x85)
        return 2;
    return 0;
}

bool Parser::passLineEnd()
{
    // Reads *cur_ unchecked, so the caller must have made sure that cur_ is before end_.
    unsigned char c = *cur_;
    if (c == '\n' || c == '\r') {
        ++cur_;
        if (c == '\r' && cur_ < end_ && *cur_ == '\n')
            ++cur_;
        ++line_;
        return true;
    }
    if (std::size_t n = unicodeNewlineAt(cur_)) {
        cur_ += n;
        ++line_;
        return true;
    }
    return false;
}

// Unicode newlines and comments; false when cur_ starts neither.
bool Parser::skipExtraSpace()
{
    if (std::size_t n = unicodeNewlineAt(cur_)) {
        cur_ += n;
        ++line_;
        return true;
    }
    // A comment needs two bytes; a lone '/' at the end of the input is left for the tokenizer to
    // refuse.
    if (!(options_ & kJXParseOptionComments) || *cur_ != '/' || end_ - cur_ < 2)
        return false;
    if (cur_[1] == '/') {
        cur_ += 2;
        // passLineEnd() moves past the line end and counts it, so the comment takes its newline
        // with it. A comment on the last line may also stop at the end of input.
        while (cur_ < end_ && !passLineEnd())
            ++cur_;
        return true;
    }
    if (cur_[1] == '*') {
        cur_ += 2;
        while (cur_ < end_) {
            if (*cur_ == '*' && end_ - cur_ >= 2 && cur_[1] == '/') {
                cur_ += 2;
                return true;
            }
            // Line ends are passed through the counter rather than byte by byte, which keeps the
            // line number right after a comment of several lines.
            if (!passLineEnd())
                ++cur_;
        }
        return true;
    }
    return false;
}

// Numbers and the literals true, false and null, pushed; None for any other byte.
Token Parser::scanScalar()
{
    // Needs cur_ before end_ and a free slot on values_: the pushes in here rely on the caller's
    // reserve(). On None the cursor has not moved.
    switch (*cur_) {
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return scanNumber() ? Token::Number : Token::Failed;
    // A literal counts only with at least one byte after it.
    case 't':
        if (end_ - cur_ > 4 && std::memcmp(cur_, "true", 4) == 0) {
            cur_ += 4;
            values_.push(true);
            return Token::True;
        }
        return Token::None;
    case 'f':
        if (end_ - cur_ > 5 && std::memcmp(cur_, "false", 5) == 0) {
            cur_ += 5;
            values_.push(false);
            return Token::False;
        }
        return Token::None;
    case 'n':
        if (end_ - cur_ > 4 && std::memcmp(cur_, "null", 4) == 0) {
            cur_ += 4;
            values_.push(fd::Value::null());
            return Token::Null;
        }
        return Token::None;
    default: return Token::None;
    }
}

Token Parser::next(const unsigned char*& start, bool key)
{
    skipSpace();
    // Set before any scanning, and on failure too, so start is valid whatever token comes back.
    start = cur_;
    if (cur_ >= end_) {
        fail(cur_, "%s", kUnexpectedToken);
        return Token::Failed;
    }
    Token t = Token::None;
    switch (*cur_) {
    case '"': return scanString(key) ? Token::String : Token::Failed;
    case '{': t = Token::ObjectOpen; break;
    case '}': t = Token::ObjectClose; break;
    case '[': t = Token::ArrayOpen; break;
    case ']': t = Token::ArrayClose; break;
    case ':': t = Token::Colon; break;
    case ',': t = Token::Comma; break;
    default:
        t = scanScalar();
        // Failed is passed on as it is, since scanNumber() has recorded its own message. Only
        // None, a byte that starts nothing, gets the general one.
        if (t != Token::None)
            return t;
        fail(start, "%s", kUnexpectedToken);
        return Token::Failed;
    }
    // Only the six one-byte tokens get here; strings and scalars have moved cur_ themselves.
    ++cur_;
    return t;
}

void Parser::emitString(std::string_view bytes, bool key)
{
    if (key) {
        // The callers reserve room on values_ but not on hashes_, so it is made here, where keys
        // alone push a hash.
        hashes_.reserve(1);
        hashes_.push(jxKeyHash(bytes));
    }
    // Strings of up to 13 bytes are pushed directly without asking the cache, and so are those
    // whose length it does not take. A 10-byte key such as "identifier" is never looked up.
    if (bytes.size() > 13 && JXTokenCache::caches(bytes.size())) {
        values_.push(cache_.string(bytes));
        return;
    }
    values_.push(bytes);
}

bool Parser::scanString(bool key)
{
    // cur_ stays on the opening quote until the string is complete, and errors in strings give the
    // position of that quote, not of the bad byte.
    const unsigned char* quote = cur_;
    const unsigned char* p = cur_ + 1;
    for (;;) {
        p = jxFindStop<kJXStopControl | kJXStopHigh>(p, end_);
        if (p == end_)
            return fail(quote, "Invalid string.");
        unsigned char c = *p;
        if (c == '"') {
            // The text lies between the quotes. For "ab" with its opening quote at offset 0, p is
            // 3 and the length 3 - 0 - 1 = 2.
            emitString({reinterpret_cast<const char*>(quote + 1), static_cast<std::size_t>(p - quote - 1)}, key);
            cur_ = p + 1;
            return true;
        }
        if (c == '\\')
            break;
        if (c < 0x20)
            return fail(quote, "Invalid character < 0x20 found in string: 0x%2.2x.", c);
        // Non-ASCII text passes whole sequences at a time.
        p = jxSkipUtf8(p, end_);
        // Still on a byte from 0x80 up means that the sequence here is ill-formed or cut short,
        // and scanStringSlow() decides what becomes of it. Otherwise the search goes on behind the
        // text just passed.
        if (p < end_ && *p >= 0x80)
            return scanStringSlow(quote, p, key);
    }
    return scanStringSlow(quote, p, key);
}

bool Parser::readHex4(const unsigned char* quote, const unsigned char* p, char32_t& out)
{
    // Each digit shifts the result by four bits: "00e9" gives 0, 0, 0xE, 0xE9. p is a copy, so the
    // caller must step over the escape itself.
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (p + i >= end_)
            return fail(quote, "Invalid string.");
        int d = jxHexDigit(p[i]);
        if (d < 0)
            return fail(quote,
                        "Unexpected character found in \\u Unicode escape sequence.  Found '%c', expected [0-9a-fA-F].",
                        p[i]);
        out = (out << 4) | static_cast<char32_t>(d);
    }
    return true;
}

// Escapes or ill-formed text: decode into the string buffer.
bool Parser::scanStringSlow(const unsigned char* quote, const unsigned char* p, bool key)
{
    const bool loose = options_ & kJXParseOptionLooseUnicode;
    text_.clear();
    // Everything up to p has passed scanString()'s checks and holds no escape, so it is copied in
    // one piece.
    text_.append(quote + 1, static_cast<std::size_t>(p - quote - 1));
    for (;;) {
        if (p >= end_)
            return fail(quote, "Invalid string.");
        unsigned char c = *p;
        if (c == '"') {
            emitString(text_.view(), key);
            cur_ = p + 1;
            return true;
        }
        if (c < 0x20)
            return fail(quote, "Invalid character < 0x20 found in string: 0x%2.2x.", c);
        if (c >= 0x80) {
            const unsigned char* run = jxSkipUtf8(p, end_);
            if (run != p) {
                text_.append(p, static_cast<std::size_t>(run - p));
                p = run;
                continue;
            }
            // jxSkipUtf8() made no progress, so the sequence at p is bad. One cut off by the end
            // of input is refused before the loose option is asked, as the string has no closing
            // quote either.
            JXUtf8Sequence s = jxCheckUtf8(p, end_);
            if (s.status == JXUtf8Sequence::Status::Exhausted)
                return fail(quote, "End of buffer reached while parsing UTF8 in \"\" string.");
            if (!loose)
                return fail(quote, "Illegal UTF8 sequence found in \"\" string.");
            text_.append(char32_t{0xFFFD});
            // Steps over the bad piece only, so good text right behind it is kept.
            p += s.length;
            continue;
        }
        if (c != '\\') {
            const unsigned char* run = jxFindStop<kJXStopControl | kJXStopHigh>(p, end_);
            text_.append(p, static_cast<std::size_t>(run - p));
            p = run;
            continue;
        }
        if (p + 1 >= end_)
            return fail(quote, "Invalid string.");
        unsigned char escape = p[1];
        unsigned char plain = 0;
        switch (escape) {
        case '"':
        case '\\':
        case '/': plain = escape; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return fail(quote, "Invalid escape sequence found in \"\" string.");
        }
        if (plain) {
            text_.append(&plain, 1);
            p += 2;
            continue;
        }
        char32_t unit;
        if (!readHex4(quote, p + 2, unit))
            return false;
        p += 6;
        // A low surrogate is used up together with the high one before it, so one met here has no
        // partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!loose)
                return fail(quote, "Illegal \\u Unicode escape sequence.");
            text_.append(char32_t{0xFFFD});
            continue;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            // An escaped U+0000 or noncharacter is treated like a bad surrogate: refused in strict
            // mode, replaced in loose mode.
            if (unit == 0 || jxIsNoncharacter(unit)) {
                if (!loose)
                    return fail(quote, "Illegal \\u Unicode escape sequence.");
                unit = 0xFFFD;
            }
            text_.append(unit);
            continue;
        }
        // A high surrogate needs a low one in the very next escape.
        if (!(end_ - p >= 2 && p[0] == '\\' && p[1] == 'u')) {
            if (!loose)
                return fail(quote, "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode "
                                   "escape sequence.");
            text_.append(char32_t{0xFFFD});
            continue;
        }
        char32_t low;
        if (!readHex4(quote, p + 2, low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF) {
            if (!loose)
                return fail(quote, "Illegal \\u Unicode escape sequence.");
            // The second escape is read again on its own: it may be a
            // character, or the start of a proper pair.
            text_.append(char32_t{0xFFFD});
            continue;
        }
        // Only now is the second escape passed; the failed checks above leave p on its backslash.
        p += 6;
        const char32_t paired = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        if (jxIsNoncharacter(paired) && !loose)
            return fail(quote, "Illegal \\u Unicode escape sequence.");
        text_.append(jxIsNoncharacter(paired) ? char32_t{0xFFFD} : paired);
    }
}

__attribute__((always_inline)) inline bool Parser::scanNumber()
{
    const char* start = reinterpret_cast<const char*>(cur_);
    const char* end = reinterpret_cast<const char*>(end_);
    JXNumber n = jxScanNumber(start, end);
    // The cursor moves before the checks, so number errors point at the end of the number and not
    // at its first digit.
    cur_ = reinterpret_cast<const unsigned char*>(n.end);
    // The outermost value must be an array or object, so a complete number has at least one more
    // byte after it. One that touches the end of input, as in "[12", is therefore refused.
    if (n.kind == JXNumber::Kind::Invalid || n.end == end)
        return fail(cur_, "Invalid number.");
    int length = static_cast<int>(n.end - start);
    if (n.kind == JXNumber::Kind::Integer) {
        // An integer has no negative zero, so a Double is pushed to keep the sign.
        if (n.negative && n.magnitude == 0 && n.range == JXNumber::Range::InRange) {
            values_.push(-0.0); // "-0" is negative zero
            return true;
        }
        // The negative range reaches one further than the positive: a magnitude of 2^63, as in
        // -9223372036854775808, is still accepted, and the next one is an error.
        if (n.negative) {
            if (n.range == JXNumber::Range::Overflow || n.magnitude > (std::uint64_t{1} << 63))
                return fail(cur_, "The value '%.*s' exceeded the minimum value that could be represented: %" PRId64 ".",
                            length, start, INT64_MIN);
            // The subtraction is done unsigned, where wrapping is defined. A magnitude of 5
            // becomes 2^64 - 5, which converts to -5; 2^63 stays itself and converts to INT64_MIN,
            // which could not be reached by negating a signed value.
            values_.push(static_cast<std::int64_t>(0 - n.magnitude));
            return true;
        }
        // An integer too large for 64 bits is an error; it does not turn into a Double.
        if (n.range == JXNumber::Range::Overflow)
            return fail(cur_, "The value '%.*s' exceeded the maximum value that could be represented: %" PRIu64 ".",
                        length, start, UINT64_MAX);
        // Signed as long as the value fits: 9223372036854775807 is pushed as a signed integer,
        // 9223372036854775808 as an unsigned one.
        if (n.magnitude <= static_cast<std::uint64_t>(INT64_MAX))
            values_.push(static_cast<std::int64_t>(n.magnitude));
        else
            values_.push(n.magnitude);
        return true;
    }
    if (n.range != JXNumber::Range::InRange)
        return fail(cur_, "The value '%.*s' could not be represented as a 'double' due to %s.", length, start,
                    n.range == JXNumber::Range::Underflow ? "underflow" : "overflow");
    values_.push(n.value);
    return true;
}

// The container opened by t (already consumed).
bool Parser::parseNested(Token t)
{
    // Tested before the count goes up, so exactly kJXMaximumDepth levels are allowed. Each level
    // is a recursive call, and this limit keeps hostile or broken nesting from using up the call
    // stack.
    if (depth_ >= kJXMaximumDepth)
        return fail(cur_, "Arrays and objects are nested more than %d levels deep.", kJXMaximumDepth);
    ++depth_;
    bool ok = t == Token::ArrayOpen ? parseArray() : parseObject();
    --depth_;
    return ok;
}

// The value starting at cur_ (after white space), pushed; NotAValue leaves
// cur_ alone for the token-driven path to report.
Parser::ValueResult Parser::parseValue()
{
    // Needs cur_ before end_ and room reserved on values_.
    switch (*cur_) {
    case '"': return scanString(false) ? ValueResult::Ok : ValueResult::Failed;
    // The bracket is passed first, since parseNested() expects its opener to be consumed.
    case '[': ++cur_; return parseNested(Token::ArrayOpen) ? ValueResult::Ok : ValueResult::Failed;
    case '{': ++cur_; return parseNested(Token::ObjectOpen) ? ValueResult::Ok : ValueResult::Failed;
    default: break;
    }
    Token t = scanScalar();
    if (t == Token::None)
        return ValueResult::NotAValue;
    return t == Token::Failed ? ValueResult::Failed : ValueResult::Ok;
}

// The container takes the place of its first member: the members are moved
// out before the new Value is written there, with no temporary in between.
void Parser::closeArray(std::size_t base)
{
    // With base 5 and size 8 the members are entries 5 to 7. Afterwards the array is entry 5 and
    // the size is 6.
    std::size_t count = values_.size() - base;
    fd::Value* members = values_.at(base);
    // forgetTo() and not popTo(): adopt() takes the members over, so destroying them here as well
    // would release them twice.
    values_.forgetTo(base);
    values_.pushFrom([&] { return JXArray::adopt(members, count, mutability_, arena_); });
}

void Parser::closeObject(std::size_t base, std::size_t hashBase)
{
    // Keys and values alternate, so {"a":1,"b":2} has four entries, two pairs and two hashes.
    std::size_t count = (values_.size() - base) / 2;
    fd::Value* pairs = values_.at(base);
    values_.forgetTo(base);
    // Lowers only the count. The hashes themselves stay in memory and are still read by adopt() on
    // the next line.
    hashes_.forgetTo(hashBase);
    values_.pushFrom([&] { return JXDictionary::adopt(pairs, hashes_.at(hashBase), count, mutability_, arena_); });
}

// Before a token, as the token loops see it: at the very end the container
// fails without a message of its own; after white space the end is a
// tokenizer error. True when a token starts at cur_.
bool Parser::startToken()
{
    // No message is recorded here; run() sees the silent failure and reports the end of the
    // buffer.
    if (cur_ >= end_)
        return false;
    skipSpace();
    if (cur_ < end_)
        return true;
    return fail(cur_, "%s", kUnexpectedToken);
}

// Well-formed arrays take this path; anything unexpected goes on token by
// token from where it was met.
bool Parser::parseArray()
{
    // Members go from here upwards. No room is reserved for the empty case: closeArray() then
    // writes into the slot that the enclosing container, or run(), has reserved.
    const std::size_t base = values_.size();
    if (!startToken())
        return false;
    if (*cur_ == ']') {
        ++cur_;
        closeArray(base);
        return true;
    }
    // The fast loop itself does not test this. It records the state, so that the token loop can go
    // on from it and name what was allowed.
    unsigned allowed = kValue | kClose;
    for (;;) {
        values_.reserve(4);
        // Numbers straight away: the members of long arrays.
        ValueResult r = *cur_ == '-' || static_cast<unsigned char>(*cur_ - '0') < 10
                            ? (scanNumber() ? ValueResult::Ok : ValueResult::Failed)
                            : parseValue();
        // The cursor has not moved, so the token loop reads the same byte again. For "[1,]" it
        // meets ']' with only kValue allowed and reports "Unexpected ']'."
        if (r == ValueResult::NotAValue)
            return parseArrayTokens(base, allowed);
        if (r == ValueResult::Failed || !startToken())
            break;
        if (*cur_ == ']') {
            ++cur_;
            closeArray(base);
            return true;
        }
        if (*cur_ != ',')
            return parseArrayTokens(base, kComma | kClose);
        ++cur_;
        allowed = kValue;
        if (!startToken())
            break;
    }
    // Reached by the breaks above. Destroys the members read so far, which leaves the stack as the
    // enclosing container had it.
    values_.popTo(base);
    return false;
}

bool Parser::parseArrayTokens(std::size_t base, unsigned allowed)
{
    // If the input ends between tokens the loop just stops, and the failure goes up without a
    // message, as in startToken().
    while (cur_ < end_) {
        values_.reserve(4);
        const unsigned char* start;
        Token t = next(start, false);
        switch (t) {
        case Token::Failed: break;
        case Token::ArrayOpen:
        case Token::ObjectOpen:
            if (!(allowed & kValue)) {
                fail(cur_, "Unexpected value.");
                break;
            }
            if (!parseNested(t))
                break;
            allowed = kComma | kClose;
            continue;
        case Token::ArrayClose:
            if (!(allowed & kClose)) {
                fail(cur_, "Unexpected ']'.");
                break;
            }
            // next() has already passed the bracket.
            closeArray(base);
            return true;
        case Token::Comma:
            if (!(allowed & kComma)) {
                fail(cur_, "Unexpected ','.");
                break;
            }
            allowed = kValue;
            continue;
        case Token::ObjectClose:
        case Token::Colon: failExpected(start, allowed, "a value", "a ']'"); break;
        default:
            // Number, string or literal, already made.
            if (!(allowed & kValue)) {
                // The value was pushed by next() before this check could refuse it; popTo(base)
                // below removes it with the rest.
                fail(cur_, "Unexpected value.");
                break;
            }
            allowed = kComma | kClose;
            continue;
        }
        // A break inside the switch leads here and ends the loop; every accepted token uses
        // continue instead.
        break;
    }
    values_.popTo(base);
    return false;
}

bool Parser::parseObject()
{
    const std::size_t base = values_.size();
    // Noted together with base, since keys of enclosing objects may already have hashes below this
    // point.
    const std::size_t hashBase = hashes_.size();
    if (!startToken())
        return false;
    if (*cur_ == '}') {
        ++cur_;
        closeObject(base, hashBase);
        return true;
    }
    unsigned allowed = kValue | kClose;
    while (*cur_ == '"') {
        // Covers the key and its value, which are pushed without another check, on the token path
        // too. A nested container needs only the one slot where its result lands.
        values_.reserve(4);
        if (!scanString(true))
            return unwindObject(base, hashBase);
        skipSpace();
        // At the end of input too, parseMemberTokens() takes over, and its next() records the
        // message.
        if (cur_ >= end_ || *cur_ != ':')
            return parseMemberTokens(base, hashBase, allowed, MemberPart::Colon);
        ++cur_;
        skipSpace();
        if (cur_ >= end_)
            return parseMemberTokens(base, hashBase, allowed, MemberPart::Value);
        ValueResult r = parseValue();
        if (r == ValueResult::Failed)
            return unwindObject(base, hashBase);
        if (r == ValueResult::NotAValue)
            return parseMemberTokens(base, hashBase, allowed, MemberPart::Value);
        if (!startToken())
            return unwindObject(base, hashBase);
        if (*cur_ == '}') {
            ++cur_;
            closeObject(base, hashBase);
            return true;
        }
        if (*cur_ != ',')
            return parseObjectTokens(base, hashBase, kComma | kClose);
        ++cur_;
        allowed = kValue;
        if (!startToken())
            return unwindObject(base, hashBase);
    }
    // The byte is neither a quote nor a '}' that may close here. For {"a":1,} the state is kValue
    // alone, and the token loop reports "Unexpected '}'."
    return parseObjectTokens(base, hashBase, allowed);
}

bool Parser::unwindObject(std::size_t base, std::size_t hashBase)
{
    // Both stacks go back together, so hashes and keys stay in step. A key whose value was never
    // read is dropped as well.
    values_.popTo(base);
    hashes_.popTo(hashBase);
    return false;
}

// The rest of a member whose key is read: its colon (and value), or its value.
bool Parser::parseMemberTokens(std::size_t base, std::size_t hashBase, unsigned allowed, MemberPart part)
{
    const unsigned char* start;
    if (part == MemberPart::Colon) {
        Token colon = next(start, false);
        if (colon == Token::Failed)
            return unwindObject(base, hashBase);
        if (colon != Token::Colon) {
            fail(cur_, "Expected ':'.");
            return unwindObject(base, hashBase);
        }
    }
    // Read with key false, so a string value gets no hash. A hash here would shift those of all
    // later keys in the object.
    Token value = next(start, false);
    if (value == Token::Failed)
        return unwindObject(base, hashBase);
    if (value == Token::ArrayOpen || value == Token::ObjectOpen) {
        if (!parseNested(value))
            return unwindObject(base, hashBase);
    } else if (!isValueToken(value)) {
        failExpected(start, allowed & kClose ? kValue | kClose : kValue, "a value", "a '}'");
        return unwindObject(base, hashBase);
    }
    return parseObjectTokens(base, hashBase, kComma | kClose);
}

bool Parser::parseObjectTokens(std::size_t base, std::size_t hashBase, unsigned allowed)
{
    while (cur_ < end_) {
        values_.reserve(4);
        const unsigned char* start;
        // Any string met here is taken for a key, so its hash is pushed before the state is
        // checked; unwindObject() removes it along with the key when it is refused.
        Token t = next(start, true);
        if (t == Token::Failed)
            return unwindObject(base, hashBase);
        if (t == Token::String) {
            if (!(allowed & kValue)) {
                fail(cur_, "Unexpected string.");
                return unwindObject(base, hashBase);
            }
            return parseMemberTokens(base, hashBase, allowed, MemberPart::Colon);
        }
        if (isValueToken(t)) {
            // A number or literal where a key belongs.
            failExpected(start, allowed, "a \"STRING\"", "a '}'");
            return unwindObject(base, hashBase);
        }
        switch (t) {
        case Token::Comma:
            if (!(allowed & kComma)) {
                fail(cur_, "Unexpected ','.");
                return unwindObject(base, hashBase);
            }
            allowed = kValue;
            continue;
        case Token::ObjectClose:
            if (!(allowed & kClose)) {
                fail(cur_, "Unexpected '}'.");
                return unwindObject(base, hashBase);
            }
            closeObject(base, hashBase);
            return true;
        default: failExpected(start, allowed, "a \"STRING\"", "a '}'"); return unwindObject(base, hashBase);
        }
    }
    return unwindObject(base, hashBase);
}

fd::ErrorOr<fd::Value> Parser::run()
{
    bool ok = false;
    // Zero length gets its own message, so the reads below start with at least one byte.
    if (begin_ == end_) {
        fail(cur_, "Reached the end of the buffer.");
    } else {
        // Room for the outermost container, which takes its slot without reserving one.
        values_.reserve(4);
        const unsigned char* start;
        Token t = next(start, false);
        if (t == Token::ArrayOpen || t == Token::ObjectOpen)
            ok = parseNested(t);
        else if (t != Token::Failed)
            fail(cur_, "Expected either '[' or '{'.");
        // Fills in for failures that recorded nothing. For "[" parseArray() ends silently, and the
        // message becomes "Reached the end of the buffer." at index 1. An exact message recorded
        // earlier stays.
        if (!ok)
            fail(cur_, cur_ >= end_ ? "Reached the end of the buffer." : "Unable to parse JSON.");
    }
    if (ok) {
        skipSpace();
        // Without the option, anything but white space after the closing bracket fails the whole
        // parse, although the value is complete; the destructor then releases it.
        if (cur_ < end_ && !(options_ & kJXParseOptionPermitTextAfterValidJSON))
            fail(cur_, "A valid JSON object was parsed but there were additional non-white-space characters "
                       "remaining.");
    }
    if (failed_) {
        fd::Value info = fd::Value::dictionary({
            {fd::kLocalizedDescriptionKey, fd::Value(message_)},
            {kJXAtIndexKey, fd::Value(static_cast<std::uint64_t>(errorIndex_))},
            {kJXLineNumberKey, fd::Value(static_cast<std::int64_t>(errorLine_))},
        });
        return fd::Error(kJXErrorDomain, kJXErrorCode, std::move(info));
    }
    // Taken out before the stack is emptied. The result leaves with the caller, while the parser
    // and its buffers go away.
    fd::Value result = std::move(values_.top());
    values_.popTo(0);
    return result;
}

} // namespace

JSONDecoder::JSONDecoder() : JSONDecoder(Private{}, kJXParseOptionStrict) {}

// The cache is created once for each decoder and handed to every Parser it makes.
JSONDecoder::JSONDecoder(Private, JXParseOptionFlags options)
    : options_(options), cache_(std::make_unique<JXTokenCache>())
{}

JSONDecoder::~JSONDecoder() = default;

fd::Ref<JSONDecoder> JSONDecoder::decoder()
{
    return fd::make<JSONDecoder>();
}

fd::ErrorOr<fd::Ref<JSONDecoder>> JSONDecoder::decoderWithParseOptions(JXParseOptionFlags options)
{
    // Compared as a number: a value above the constant is refused before a decoder is created.
    if (options > kJXParseOptionValidFlags)
        return jxMisuse(kJXInvalidArgumentException, "Invalid parse options.");
    return fd::make<JSONDecoder>(Private{}, options);
}

fd::ErrorOr<fd::Value> JSONDecoder::parse(const char* string, std::size_t length, JXMutability mutability)
{
    // A null pointer is misuse whatever the length. An empty input needs a real pointer, and then
    // gets the parser's own error instead.
    if (!string)
        return jxMisuse(kJXInvalidArgumentException, "The string argument is NULL.");
    try {
        // On the heap because the parser holds its first stacks and text buffer inside itself:
        // 1024 values, 512 hashes and 2048 bytes. If run() throws, the pointer still destroys it,
        // and with it the values made so far.
        auto parser = std::make_unique<Parser>(string, length, options_, mutability, *cache_);
        return parser->run();
    } catch (const std::bad_alloc&) {
        // Failed growth of the stacks or the string buffer ends up here, so callers see an error
        // result and not this exception.
        return jxError("Internal error: Unable to resize temporary buffer.");
    }
}

fd::ErrorOr<fd::Value> JSONDecoder::objectWithUTF8String(const char* string, std::size_t length)
{
    return parse(string, length, JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> JSONDecoder::mutableObjectWithUTF8String(const char* string, std::size_t length)
{
    // The flag reaches every array and dictionary made in the parse, nested ones included, and not
    // just the outermost.
    return parse(string, length, JXMutability::Mutable);
}

namespace {

// Without the substitute, parse() would treat an empty span with no pointer as a null argument and
// not as an empty buffer.
const char* bytesOf(std::span<const std::uint8_t> data)
{
    // An empty span may carry no pointer; it is still data, only empty.
    return data.data() ? reinterpret_cast<const char*>(data.data()) : "";
}

} // namespace

fd::ErrorOr<fd::Value> JSONDecoder::objectWithData(std::span<const std::uint8_t> data)
{
    return parse(bytesOf(data), data.size(), JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> JSONDecoder::mutableObjectWithData(std::span<const std::uint8_t> data)
{
    return parse(bytesOf(data), data.size(), JXMutability::Mutable);
}

fd::ErrorOr<fd::Value> JSONDecoder::parseUTF8String(const char* string, std::size_t length)
{
    return objectWithUTF8String(string, length);
}

fd::ErrorOr<fd::Value> JSONDecoder::parseJSONData(std::span<const std::uint8_t> data)
{
    return objectWithData(data);
}

void JSONDecoder::clearCache()
{
    // Affects later parses only: they start with an empty cache, while the decoder and its options
    // stay as they are.
    cache_->clear();
}

} // namespace tov
