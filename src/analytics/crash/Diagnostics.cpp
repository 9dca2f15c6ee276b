// A small printf for crash time, and the diagnostic line.
#include "analytics/crash/Diagnostics.h"

#include "analytics/crash/AsyncFile.h"

#include <cstdint>
#include <cstring>

namespace tov {

namespace {

// Bounded sink for the formatter. Characters that don't fit are dropped silently, so `length`
// counts what was stored, not what the full text would have needed.
struct Out {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    void put(char c)
    {
        // Keeps one byte free for the terminator: with size 128 at most 127 characters go in.
        // Adding to `length` rather than subtracting from `size` matters for size 0, where `size -
        // 1` would wrap to a huge limit.
        if (length + 1 < size)
            buffer[length++] = c;
    }
    void pad(char c, int count)
    {
        for (int i = 0; i < count; ++i)
            put(c);
    }
};

// Digits of `value` in `base`, most significant first, into `digits`; their count.
int toDigits(std::uintmax_t value, unsigned base, bool upper, char (&digits)[32])
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out least significant first, so they are collected here and turned round below.
    // 32 places are enough for a 64-bit value even in octal, which needs 22. Nothing terminates
    // the digits; callers go by the returned count.
    char reversed[32];
    int n = 0;
    // The body runs before the test so that 0 gives the single digit "0" instead of an empty
    // field.
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

// Lays out one field: spaces, sign, prefix, zeros, text, trailing spaces. Zeros go after the sign
// and prefix, spaces before them. For -42 with width 6 and zero padding, the sign takes 1 place
// and the digits 2, so 3 zeros follow the sign: "-00042". Left alignment overrides zero padding,
// and text wider than the field is written whole.
void putField(Out& out, const char* text, int length, bool negative, bool leftAlign, bool zeroPad, int width,
              const char* prefix = "")
{
    const int prefixLength = static_cast<int>(std::strlen(prefix)) + (negative ? 1 : 0);
    const int padding = width > length + prefixLength ? width - length - prefixLength : 0;
    if (!leftAlign && !zeroPad)
        out.pad(' ', padding);
    if (negative)
        out.put('-');
    for (const char* p = prefix; *p; ++p)
        out.put(*p);
    if (!leftAlign && zeroPad)
        out.pad('0', padding);
    for (int i = 0; i < length; ++i)
        out.put(text[i]);
    if (leftAlign)
        out.pad(' ', padding);
}

} // namespace

// Walks the format once, taking each argument from `args` in the width its length modifier names.
// A wrong modifier would misread that argument and those after it.
std::size_t crashlog_async_vformat(char* buffer, std::size_t size, const char* format, std::va_list args)
{
    Out out{buffer, size};
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool leftAlign = false;
        bool zeroPad = false;
        // Flags come in either order and may repeat. A leading 0 is consumed here as a flag, so
        // "%08x" reaches the width digits with just the 8 left.
        for (;; ++f) {
            if (*f == '-')
                leftAlign = true;
            else if (*f == '0')
                zeroPad = true;
            else
                break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(args, int);
            // A negative "*" width means left alignment with the positive width, as in printf.
            if (width < 0) {
                leftAlign = true;
                width = -width;
            }
            ++f;
        }
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        int longs = 0; // 0 int, 1 long, 2 long long, 3 size_t/intmax_t/ptrdiff_t
        bool shortish = false;
        for (;; ++f) {
            if (*f == 'l')
                ++longs;
            else if (*f == 'z' || *f == 'j' || *f == 't')
                longs = 3;
            else if (*f == 'h')
                shortish = true;
            else
                break;
        }
        char digits[32];
        switch (*f) {
        case '%': out.put('%'); break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            putField(out, &c, 1, false, leftAlign, false, width);
            break;
        }
        case 's': {
            // A null string prints as "(null)", since strlen on it would fault inside the crash
            // handler.
            const char* s = va_arg(args, const char*);
            if (!s)
                s = "(null)";
            putField(out, s, static_cast<int>(std::strlen(s)), false, leftAlign, false, width);
            break;
        }
        case 'd':
        case 'i': {
            std::intmax_t v;
            if (longs == 0)
                v = va_arg(args, int);
            else if (longs == 1)
                v = va_arg(args, long);
            else if (longs == 2)
                v = va_arg(args, long long);
            else
                v = va_arg(args, std::intmax_t);
            // A short is promoted to int when passed through "...", so it is cut back here: 65535
            // under %hd prints as -1.
            if (shortish && longs == 0)
                v = static_cast<short>(v);
            const bool negative = v < 0;
            // Negated in unsigned arithmetic because the lowest intmax_t has no positive
            // counterpart, and negating it as a signed value would overflow.
            const std::uintmax_t magnitude =
                negative ? static_cast<std::uintmax_t>(0) - static_cast<std::uintmax_t>(v) : static_cast<std::uintmax_t>(v);
            const int n = toDigits(magnitude, 10, false, digits);
            putField(out, digits, n, negative, leftAlign, zeroPad, width);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            std::uintmax_t v;
            if (longs == 0)
                v = va_arg(args, unsigned);
            else if (longs == 1)
                v = va_arg(args, unsigned long);
            else if (longs == 2)
                v = va_arg(args, unsigned long long);
            else
                v = va_arg(args, std::uintmax_t);
            const unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
            const int n = toDigits(v, base, *f == 'X', digits);
            putField(out, digits, n, false, leftAlign, zeroPad, width);
            break;
        }
        case 'p': {
            // The "0x" counts towards the width: 0xabc under %10p gets 5 spaces in front. A null
            // pointer prints as "0x0".
            const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            const int n = toDigits(v, 16, false, digits);
            putField(out, digits, n, false, leftAlign, zeroPad, width, "0x");
            break;
        }
        // The format ended inside a conversion. Stepping back lets the loop's own increment land
        // on the terminator again; without it the loop would run past the end of the string.
        case '\0': --f; break;
        default:
            // An unknown conversion is echoed as written and takes no argument.
            out.put('%');
            out.put(*f);
            break;
        }
    }
    // `length` stays below `size`, so the terminator fits even after a cut. With size 0 the buffer
    // isn't touched.
    if (size > 0)
        buffer[out.length] = '\0';
    return out.length;
}

std::size_t crashlog_async_format(char* buffer, std::size_t size, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::size_t n = crashlog_async_vformat(buffer, size, format, args);
    va_end(args);
    return n;
}

void crashlog_async_diagnostic(const char* function, int line, const char* format, ...)
{
    // Separate buffers mean each part is cut on its own, so a long message can't push out the line
    // number. The function name needs no buffer: it is written straight from the caller's string,
    // at full length.
    char prefix[128];
    char linePart[128];
    char message[128];
    const std::size_t prefixLength = crashlog_async_format(prefix, sizeof prefix, "[CrashReport] ");
    const std::size_t lineLength = crashlog_async_format(linePart, sizeof linePart, ":%d: ", line);
    std::va_list args;
    va_start(args, format);
    const std::size_t messageLength = crashlog_async_vformat(message, sizeof message, format, args);
    va_end(args);
    crashlog_async_writen(2, prefix, prefixLength);
    crashlog_async_writen(2, function, std::strlen(function));
    crashlog_async_writen(2, linePart, lineLength);
    crashlog_async_writen(2, message, messageLength);
    crashlog_async_writen(2, "\n", 1);
}

const char* crashlog_async_strerror(int errnoValue)
{
    // glibc's description table: static strings, no locale lookup.
    const char* text = ::strerrordesc_np(errnoValue);
    // strerrordesc_np gives null for a number it doesn't know; callers pass the result to %s or to
    // error text, so it is replaced here.
    return text ? text : "Unknown error";
}

} // namespace tov
