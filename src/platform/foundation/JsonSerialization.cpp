// Reads JSON through simdjson's DOM into Values, and writes Values as JSON text.
#include "foundation/JsonSerialization.h"

#include "foundation/Conversions.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace tov::fd {

namespace {

// Turns JSON bytes into a Value tree and a Value tree back into JSON text. Reading strips a
// byte-order mark, parses with one simdjson parser per thread, retries once with oversized
// integers rewritten as doubles, and then copies the DOM recursively into Values. That copy has to
// be finished before the parser is used again or replaced, because the DOM lives in the parser's
// buffers. Writing walks the tree depth first through a Writer, which collects the text and, on
// failure, one reason. A false result unwinds the whole walk, and the partial text is dropped with
// the Writer.
constexpr std::string_view kNotInFormat = "The data couldn't be read because it isn't in the correct format.";
// A parser keeps its buffers between calls; past this it gives them back.
constexpr std::size_t kParserKeepCapacity = 16u << 20;

Error jsonError(std::string_view localized, std::string_view reason)
{
    return Error(kJsonErrorDomain, kJsonErrorCode,
                 Value::dictionary({{kLocalizedDescriptionKey, Value(localized)}, {kDebugDescriptionKey, Value(reason)}}));
}

Error readError(std::string_view reason)
{
    return jsonError(kNotInFormat, reason);
}

// Recurses once per nesting level; simdjson's own depth limit on parsing bounds how deep this can
// go. The value_unsafe() calls skip the error check because each case has just established the
// type.
Value convert(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::ARRAY: {
        simdjson::dom::array a = e.get_array().value_unsafe();
        std::vector<Value> items;
        // Only a capacity hint: simdjson saturates the size it stores for very large arrays and
        // objects, so the loop below, not this number, decides how many items there are.
        items.reserve(a.size());
        for (simdjson::dom::element child : a)
            items.push_back(convert(child));
        return Value::array(std::move(items));
    }
    case element_type::OBJECT: {
        simdjson::dom::object o = e.get_object().value_unsafe();
        std::vector<std::pair<Value, Value>> entries;
        // Repeated keys are all passed on in document order, since nothing is filtered here;
        // Value::dictionary settles which one stays.
        entries.reserve(o.size());
        for (simdjson::dom::key_value_pair field : o)
            entries.emplace_back(Value(field.key), convert(field.value));
        return Value::dictionary(std::move(entries));
    }
    case element_type::INT64: return Value(e.get_int64().value_unsafe());
    case element_type::UINT64: return Value(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Value(e.get_double().value_unsafe());
    // The string is a view into the parser's buffer, which the next parse overwrites, so the Value
    // must own its text.
    case element_type::STRING: return Value(e.get_string().value_unsafe());
    case element_type::BOOL: return Value(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return Value::null();
    }
    return Value::null();
}

// Takes digits without the sign. With equal lengths, comparing the text gives the numeric order,
// so no conversion that could overflow is needed. For example, 18446744073709551616 has 20 digits
// like its limit and is greater in the last one, while -9223372036854775808 equals its limit and
// still fits.
bool exceedsIntegerRange(std::string_view digits, bool negative)
{
    std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size())
        return digits.size() > limit.size();
    return digits > limit;
}

// simdjson refuses integers outside the 64-bit ranges. Writing them with a
// fraction makes them doubles; returns empty when there is none to widen.
std::string widenHugeIntegers(std::string_view text)
{
    std::string out;
    // Everything before this offset is already in out. Text is copied only when a number has to be
    // widened, so out stays empty if there is none.
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            // Skips a whole string so that digits inside it are left alone. A backslash also skips
            // the character after it, which keeps an escaped quote from ending the string early.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t start = i;
        bool integral = true;
        // Takes in the sign, fraction and exponent characters too, so that 1e-5 is one token and
        // its 5 is not mistaken for a number of its own. The syntax is not checked here; the
        // second parse does that.
        for (; i < text.size(); ++i) {
            char d = text[i];
            if (d == '.' || d == 'e' || d == 'E' || d == '+')
                integral = false;
            else if (d != '-' && (d < '0' || d > '9'))
                break;
        }
        std::string_view token = text.substr(start, i - start);
        bool negative = token.front() == '-';
        std::string_view digits = token.substr(negative ? 1 : 0);
        // A minus sign inside an integral token, as in 1-2, is malformed. It is left as it is, so
        // the parser still reports it.
        if (!integral || digits.find('-') != std::string_view::npos || !exceedsIntegerRange(digits, negative))
            continue;
        // For [18446744073709551616] this copies the bracket and the digits and adds ".0"; the
        // closing bracket follows with the final append.
        out.append(text.substr(copied, i - copied));
        out.append(".0");
        copied = i;
    }
    if (out.empty())
        return out;
    out.append(text.substr(copied));
    return out;
}

ErrorOr<Value> parseDocument(simdjson::dom::parser& parser, std::string_view bytes, JsonReadOptions options)
{
    simdjson::dom::element root;
    // simdjson copies the input into a padded buffer of its own when it needs to, so callers need
    // not provide padding after the bytes.
    simdjson::error_code code = parser.parse(bytes.data(), bytes.size()).get(root);
    // The second pass runs only after a number error, so ordinary documents are never scanned
    // twice. If nothing was widened, the first error stands; otherwise the second parse decides,
    // and it may report a different error.
    if (code == simdjson::NUMBER_ERROR) {
        std::string widened = widenHugeIntegers(bytes);
        if (!widened.empty())
            code = parser.parse(widened).get(root);
    }
    // Reached for input that is not empty but holds only white space; parse() has already answered
    // the zero-length case.
    if (code == simdjson::EMPTY)
        return readError("No value.");
    if (code != simdjson::SUCCESS)
        return readError(std::string("Invalid JSON text: ") + simdjson::error_message(code));
    // Checked after parsing, so malformed text is reported as a syntax error first. A lone 3 is
    // valid JSON and gets this message instead.
    if (options.fragments == JsonFragments::Rejected && !root.is_array() && !root.is_object())
        return readError("JSON text did not start with an array or object and fragments are not allowed.");
    return convert(root);
}

// ---- writing ----

class Writer {
public:
    explicit Writer(JsonWriteOptions options) : options_(options) {}

    // Appends one value and returns false once something cannot be written. depth is the level of
    // the value itself; the containers pass depth + 1 to their items.
    bool write(const Value& v, int depth)
    {
        switch (v.kind()) {
        case Kind::Null: out_.append("null"); return true;
        case Kind::Bool: out_.append(v.asBool() ? "true" : "false"); return true;
        case Kind::Int: appendNumber(v.asInt()); return true;
        case Kind::UInt: appendNumber(v.asUInt()); return true;
        case Kind::Double:
            // to_chars would print inf or nan here, which JSON has no notation for.
            if (!std::isfinite(v.asDouble()))
                return fail("Invalid number value (" + formatDouble(v.asDouble()) + ") in JSON write");
            appendNumber(v.asDouble());
            return true;
        case Kind::Text: return writeText(v.text());
        case Kind::Array: return writeArray(v, depth);
        case Kind::Dictionary: return writeDictionary(v, depth);
        // These kinds leave the switch and share the failure below, which names the kind in the
        // reason.
        case Kind::Nil:
        case Kind::Data:
        case Kind::Date:
        case Kind::Object: break;
        }
        return fail(std::string("Invalid type in JSON write (") + kindName(v.kind()) + ")");
    }

    std::string take() { return std::move(out_); }
    const std::string& reason() const { return reason_; }

private:
    bool pretty() const { return options_.layout == JsonLayout::Pretty; }

    bool fail(std::string reason)
    {
        reason_ = std::move(reason);
        return false;
    }

    // Shortest round-trip form for doubles, as formatDouble prints them.
    template <class N> void appendNumber(N n)
    {
        // Large enough for every type passed in: a 64-bit integer takes at most 20 characters and
        // a shortest-form double at most 24, so the result code needs no check. A whole double
        // prints without a fraction, so 1.0 becomes 1.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, r.ptr);
    }

    void newline(int depth)
    {
        if (!pretty())
            return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool writeArray(const Value& v, int depth)
    {
        auto items = v.items();
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out_.push_back(',');
            // Runs before each item, after the comma if there is one. In pretty layout, [1,2] at
            // depth 0 puts each number on its own line behind two blanks and the closing bracket
            // in the first column.
            newline(depth + 1);
            if (!write(items[i], depth + 1))
                return false;
        }
        // An empty array stays "[]" in both layouts, because no line break is added without items.
        if (!items.empty())
            newline(depth);
        out_.push_back(']');
        return true;
    }

    bool writeDictionary(const Value& v, int depth)
    {
        std::size_t n = v.size();
        out_.push_back('{');
        for (std::size_t i = 0; i < n; ++i) {
            const DictEntry& e = v.entryAt(i);
            if (i > 0)
                out_.push_back(',');
            newline(depth + 1);
            if (!writeText(e.key.text()))
                return false;
            out_.append(pretty() ? " : " : ":");
            if (!write(e.value, depth + 1))
                return false;
        }
        if (n > 0)
            newline(depth);
        out_.push_back('}');
        return true;
    }

    bool writeText(std::string_view s)
    {
        // Checked before anything is appended, because bytes from 0x80 up are copied through
        // unchanged below and would otherwise carry broken UTF-8 into the output.
        if (!simdjson::validate_utf8(s.data(), s.size()))
            return fail("Invalid text (not UTF-8) in JSON write");
        static const char hex[] = "0123456789abcdef";
        const bool escapeSlash = options_.slashes == JsonSlashes::Escaped;
        out_.push_back('"');
        // Start of the stretch not yet copied. Characters that need no escape are appended in one
        // piece when an escape or the end is reached. With slashes escaped, a/b appends "a", then
        // "\/", then "b".
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The unsigned cast matters: with a signed char, bytes from 0x80 up would be negative
            // and would count as control characters.
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && !(c == '/' && escapeSlash))
                continue;
            out_.append(s.substr(run, i - run));
            run = i + 1;
            switch (c) {
            case '"': out_.append("\\\""); continue;
            case '\\': out_.append("\\\\"); continue;
            case '/': out_.append("\\/"); continue;
            case '\b': out_.append("\\b"); continue;
            case '\f': out_.append("\\f"); continue;
            case '\n': out_.append("\\n"); continue;
            case '\r': out_.append("\\r"); continue;
            case '\t': out_.append("\\t"); continue;
            default: break;
            }
            char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out_.append(esc, sizeof esc);
        }
        out_.append(s.substr(run));
        out_.push_back('"');
        return true;
    }

    JsonWriteOptions options_;
    std::string out_;
    std::string reason_;
};

} // namespace

ErrorOr<Value> JsonSerialization::parse(std::string_view bytes, JsonReadOptions options)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // Stripped before the empty check, so input made of nothing but the mark is reported as having
    // no value.
    if (bytes.starts_with(bom))
        bytes.remove_prefix(bom.size());
    if (bytes.empty())
        return readError("No value.");
    // One parser per thread lets calls reuse its buffers without a lock.
    thread_local simdjson::dom::parser parser;
    ErrorOr<Value> result = parseDocument(parser, bytes, options);
    // Must come after parseDocument has converted the tree, since replacing the parser frees the
    // DOM. A 20 MiB document exceeds the limit and so releases its buffers; a 1 MiB one leaves
    // them for the next call.
    if (parser.capacity() > kParserKeepCapacity)
        parser = simdjson::dom::parser();
    return result;
}

ErrorOr<std::string> JsonSerialization::write(const Value& value, JsonWriteOptions options)
{
    // With fragments rejected, a scalar or nil is refused here before a Writer is made. With them
    // allowed, nil still fails inside the Writer.
    if (options.fragments == JsonFragments::Rejected && !value.isArray() && !value.isDictionary())
        return jsonError("Invalid top-level type in JSON write", "The top level must be an array or a dictionary.");
    Writer writer(options);
    if (!writer.write(value, 0))
        return jsonError(writer.reason(), writer.reason());
    return writer.take();
}

} // namespace tov::fd
