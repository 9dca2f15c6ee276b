// XML property lists over libxml2's tree parser, and a plain text writer.
#include "foundation/PropertyList.h"

#include "foundation/Base64.h"
#include "foundation/Conversions.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/QuietXmlErrors.h"
#include "foundation/Text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace tov::fd {

namespace {

// Turns XML property list text into Value trees and back. Reading runs libxml2 over the bytes with
// entity declarations refused, checks that the tree is a plain plist element around a single
// value, then walks it recursively: readElement picks a scalar parser or hands containers to
// readArray and readDict, which call it again one level deeper. Writing walks the Value the same
// way through PlistWriter, which appends to one string. Both walks stop at the first failure and
// return it as an Error, so no partial tree or text reaches the caller.
Error plistError(PropertyListError code, std::string_view text)
{
    return Error::withDescription(kPropertyListErrorDomain, static_cast<long>(code), text);
}

Error malformed(std::string_view text)
{
    return plistError(PropertyListError::Malformed, text);
}

// Takes views, so a temporary string among the parts is fine: it lives until the end of the
// calling expression.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view p : parts)
        out += p;
    return out;
}

// Tests the four characters XML counts as white space, whatever the C locale says.
bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---- Base64 ----

// Blanks anywhere are ignored (writers wrap long data); padding is optional.
ErrorOr<Value> decodeBase64(std::string_view in)
{
    auto bytes = base64::decode(in, base64::kStandardDecodeTable, base64::PaddingRule::Optional);
    if (!bytes)
        return malformed("Invalid Base64 in <data>");
    return Value::data(std::span<const std::uint8_t>(*bytes));
}

// ---- dates ----

struct Civil {
    std::int64_t year;
    // Month and day count from 1, so formatDate can print them as they are.
    unsigned month;
    unsigned day;
};

// Converts days since 1970-01-01 to a Gregorian date, counting years from 1 March so that a leap
// day falls at the end of its year. Day 0 becomes 719468 after the shift, which is era 4 and day
// 135080 of it, then year 369 of the era and day 306 of that year, so month index 10 and day 1:
// 1970-01-01.
Civil civilFromDays(std::int64_t z)
{
    // Moves the origin to 0000-03-01, the start of a 400-year era of 146097 days.
    z += 719468;
    // Division truncates toward zero, so negative values are biased to round down: 0000-01-01
    // arrives here as -60 and must land in era -1 to keep doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; the last day of an era, 146096, gives year
    // 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths repeat every five months over 153 days; mp runs from 0 for
    // March to 11 for February.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month indexes the table, so it must be 1 to 12; parseDate tests it before calling.
unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: February has 28 days in 1900 and 29 in
    // 2000.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads a fixed field of digits without checking bounds: the caller makes sure that at + count
// lies within s. Signs and blanks fail like any other non-digit.
bool readDigits(std::string_view s, std::size_t at, std::size_t count, unsigned& out)
{
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

// Exactly "YYYY-MM-DDTHH:MM:SSZ".
ErrorOr<Value> parseDate(std::string_view s)
{
    const auto bad = [] { return malformed("Invalid <date>, expected YYYY-MM-DDTHH:MM:SSZ"); };
    // The length is tested first, as the fixed indexes here and in the readDigits calls rely on
    // it.
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return bad();
    unsigned y, mo, d, h, mi, se;
    if (!readDigits(s, 0, 4, y) || !readDigits(s, 5, 2, mo) || !readDigits(s, 8, 2, d) || !readDigits(s, 11, 2, h) ||
        !readDigits(s, 14, 2, mi) || !readDigits(s, 17, 2, se))
        return bad();
    // The month is proved valid before daysInMonth uses it as an index. Second 60 is refused, so a
    // leap second cannot be read.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59)
        return bad();
    std::int64_t seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    return Value(Date{static_cast<double>(seconds)});
}

ErrorOr<std::string> formatDate(Date date)
{
    // Rounds toward the past, not toward zero: -0.5 becomes -1 and is written as
    // 1969-12-31T23:59:59Z.
    double t = std::floor(date.secondsSince1970);
    // Years 0000 to 9999: what the four-digit form can carry.
    if (!(t >= -62167219200.0 && t < 253402300800.0))
        return plistError(PropertyListError::UnsupportedValue, "Date out of the range a property list can hold");
    // Converted only after the range check, since casting NaN or a huge double to an integer is
    // undefined; the negated test above catches NaN too.
    auto secs = static_cast<std::int64_t>(t);
    // Floors the division for times before 1970 so that inDay stays within 0 to 86399: second -1
    // is day -1 with 86399 left over.
    std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    std::int64_t inDay = secs - days * 86400;
    Civil c = civilFromDays(days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(c.year), c.month, c.day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return std::string(buf);
}

// ---- numbers ----

std::string_view xmlTrimmed(std::string_view s)
{
    while (!s.empty() && isXmlSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Reads the sign by hand and the digits as an unsigned magnitude, which covers -2^63 to 2^64 - 1.
// Values that fit become signed; 9223372036854775808 comes back unsigned, and with a minus sign as
// INT64_MIN.
ErrorOr<Value> parseInteger(std::string_view raw)
{
    std::string_view s = xmlTrimmed(raw);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    // Parsing stops at the first non-digit, so comparing end refuses trailing text such as "12a".
    // A second sign is invalid because the target is unsigned.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
        return malformed("Invalid <integer>");
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (ec == std::errc::result_out_of_range || (negative && magnitude > kMinMagnitude))
        return malformed("<integer> out of range");
    // Negating 2^63 as a signed value would overflow, so that magnitude is mapped directly.
    if (negative)
        return Value(magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return Value(magnitude);
    return Value(static_cast<std::int64_t>(magnitude));
}

ErrorOr<Value> parseReal(std::string_view raw)
{
    std::string_view s = xmlTrimmed(raw);
    // std::from_chars accepts a minus sign but no plus, so one plus is dropped; "+-1" keeps its
    // plus and fails below.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-')
        s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // A number beyond the range of double, such as 1e999, is refused and does not become infinity.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return malformed("Invalid <real>");
    return Value(d);
}

// ---- reading ----

std::string_view nameOf(const xmlNode* n)
{
    // The view points into the libxml2 tree and is valid only as long as the document.
    return n->name ? reinterpret_cast<const char*>(n->name) : "";
}

bool isBlank(const xmlChar* content)
{
    if (!content)
        return true;
    for (const xmlChar* p = content; *p; ++p)
        if (!isXmlSpace(static_cast<char>(*p)))
            return false;
    return true;
}

// Text content of a scalar element; anything but text, comments and
// processing instructions inside it is an error.
ErrorOr<std::string> scalarText(const xmlNode* element)
{
    // Text may come in several nodes: a comment between 12 and 34 splits them, and joining the
    // pieces gives "1234".
    std::string out;
    for (const xmlNode* c = element->children; c; c = c->next) {
        switch (c->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (c->content)
                out += reinterpret_cast<const char*>(c->content);
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        case XML_ENTITY_REF_NODE: return malformed("Entity references are not allowed");
        default: return malformed(joined({"Unexpected <", nameOf(c), "> inside <", nameOf(element), ">"}));
        }
    }
    return out;
}

// The next element child from `c` on, skipping blank text, comments and
// processing instructions; nullptr at the end; sets `error` on anything else.
const xmlNode* nextElement(const xmlNode* c, std::optional<Error>& error)
{
    // A nullptr result means either the end or a failure, so callers must look at error before
    // trusting it. It is written only on failure and never cleared here.
    for (; c; c = c->next) {
        switch (c->type) {
        case XML_ELEMENT_NODE: return c;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (!isBlank(c->content)) {
                error = malformed("Unexpected text between property list elements");
                return nullptr;
            }
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        case XML_ENTITY_REF_NODE:
            error = malformed("Entity references are not allowed");
            return nullptr;
        default:
            error = malformed("Unexpected node in property list");
            return nullptr;
        }
    }
    return nullptr;
}

// Declared ahead because readArray and readDict call it and it calls them.
ErrorOr<Value> readElement(const xmlNode* n, int depth);

ErrorOr<Value> readArray(const xmlNode* n, int depth)
{
    ArrayBuilder items;
    std::optional<Error> error;
    for (const xmlNode* c = nextElement(n->children, error); c; c = nextElement(c->next, error)) {
        auto item = TOV_TRY(readElement(c, depth + 1));
        items.add(std::move(item));
    }
    // The loop ends the same way at the last child and at a stray node; only error tells whether
    // the items are complete.
    if (error)
        return *error;
    return items.build();
}

// Consumes the children in pairs, a key and then the element after it. Key text is kept as
// written, blanks included.
ErrorOr<Value> readDict(const xmlNode* n, int depth)
{
    std::vector<std::pair<Value, Value>> entries;
    std::optional<Error> error;
    for (const xmlNode* k = nextElement(n->children, error); k; k = nextElement(k->next, error)) {
        if (k->ns || nameOf(k) != "key")
            return malformed(joined({"Expected <key> in <dict>, found <", nameOf(k), ">"}));
        auto key = TOV_TRY(scalarText(k));
        const xmlNode* v = nextElement(k->next, error);
        // A stray node after the key has its own message, which goes before the general one for a
        // key at the end of the dict.
        if (!v) {
            if (error)
                return *error;
            return malformed("<key> without a value in <dict>");
        }
        auto value = TOV_TRY(readElement(v, depth + 1));
        entries.emplace_back(Value(key), std::move(value));
        // Steps past the value so that the loop goes on to the following key; otherwise the value
        // itself would be taken for one.
        k = v;
    }
    if (error)
        return *error;
    return Value::dictionary(std::move(entries));
}

// Blanks and comments may stand inside the element, but no child elements or other text. The
// result comes from the caller, which has already matched the tag name.
ErrorOr<Value> readEmpty(const xmlNode* n, bool value)
{
    std::optional<Error> error;
    if (nextElement(n->children, error) || error)
        return malformed(joined({"<", nameOf(n), "> must be empty"}));
    auto text = TOV_TRY(scalarText(n));
    if (!xmlTrimmed(text).empty())
        return malformed(joined({"<", nameOf(n), "> must be empty"}));
    return Value(value);
}

ErrorOr<Value> readElement(const xmlNode* n, int depth)
{
    // Tested before any descent, so hostile or runaway nesting ends in an error and not in stack
    // exhaustion.
    if (depth > PropertyList::kMaxDepth)
        return plistError(PropertyListError::TooDeep, "Property list nested too deeply");
    if (n->ns)
        return malformed("Namespaced elements are not property list elements");
    std::string_view name = nameOf(n);
    if (name == "dict")
        return readDict(n, depth);
    if (name == "array")
        return readArray(n, depth);
    if (name == "true" || name == "false")
        return readEmpty(n, name == "true");

    using Parse = ErrorOr<Value> (*)(std::string_view);
    // Stays null for a string, whose text is returned untrimmed; the other scalars go through
    // their parser.
    Parse parse = nullptr;
    if (name == "integer")
        parse = parseInteger;
    else if (name == "real")
        parse = parseReal;
    else if (name == "date")
        parse = [](std::string_view s) { return parseDate(xmlTrimmed(s)); };
    else if (name == "data")
        parse = decodeBase64;
    else if (name != "string")
        return malformed(joined({"Unknown property list element <", name, ">"}));

    auto text = TOV_TRY(scalarText(n));
    if (!parse)
        return Value(text);
    return parse(text);
}

// Per-parse state reached from libxml2's callbacks through the context.
struct ParseState {
    // Set by both refusing callbacks and tested ahead of well-formedness, so that the real cause
    // is reported.
    bool declaredEntity = false;
    // Empty until the first error; later ones are dropped, as they often just follow from it.
    std::string firstError;
};

// Valid only while PropertyList::parse runs, because _private points to a local variable there.
ParseState& stateOf(void* ctx)
{
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Takes the place of libxml2's own handler, so the entity is never added to the document, and
// stops the parser at once. No later reference can then expand it.
void refuseEntity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    stateOf(ctx).declaredEntity = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Unparsed entities are announced through a separate callback, so both have to be hooked.
void refuseUnparsedEntity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    stateOf(ctx).declaredEntity = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void recordError(void* ctx, xmlErrorPtr error)
{
    ParseState& state = stateOf(ctx);
    // Warnings rank below XML_ERR_ERROR and do not count as a failure.
    if (!state.firstError.empty() || !error || error->level < XML_ERR_ERROR)
        return;
    std::string text = error->message ? error->message : "XML error";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    state.firstError = joined({"Line ", std::to_string(error->line), ": ", text});
}

// Freeing a parser context leaves its document alone, which is why the tree has an owner of its
// own.
struct ContextDeleter {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};
struct DocDeleter {
    void operator()(xmlDocPtr d) const
    {
        if (d)
            xmlFreeDoc(d);
    }
};

// ---- writing ----

// True for well-formed UTF-8 made only of characters XML 1.0 can carry.
bool isXmlText(std::string_view s)
{
    if (!text::isValidUtf8(s))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Scanning single bytes is enough once the UTF-8 is known to be valid: a byte below 0x20
        // is then a control character, and 0xEF can only start a three-byte sequence.
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not characters either.
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

// Appends to out line by line, one tab per level. After a failure out holds a partial document,
// which serialize drops.
class PlistWriter {
public:
    ErrorOr<void> write(const Value& v, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return plistError(PropertyListError::TooDeep, "Property list nested too deeply");
        switch (v.kind()) {
        case Kind::Nil:
        case Kind::Null:
        case Kind::Object:
            return plistError(PropertyListError::UnsupportedValue,
                              std::string("A property list cannot hold ") + kindName(v.kind()));
        case Kind::Bool: line(depth, v.asBool() ? "<true/>" : "<false/>"); return {};
        case Kind::Int: element(depth, "integer", std::to_string(v.asInt())); return {};
        // Shares the tag with signed integers, so the distinction is not kept: an unsigned 5 reads
        // back as signed.
        case Kind::UInt: element(depth, "integer", std::to_string(v.asUInt())); return {};
        case Kind::Double: element(depth, "real", formatDouble(v.asDouble())); return {};
        case Kind::Text: return text(depth, "string", v.text());
        case Kind::Data: {
            std::string b64;
            base64::appendEncoded(v.bytes(), b64);
            element(depth, "data", b64);
            return {};
        }
        case Kind::Date: {
            auto d = TOV_TRY(formatDate(v.asDate()));
            element(depth, "date", d);
            return {};
        }
        case Kind::Array: return array(v, depth);
        case Kind::Dictionary: return dict(v, depth);
        }
        return plistError(PropertyListError::UnsupportedValue, "Unknown value kind");
    }

    std::string out;

private:
    void indent(int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }
    void line(int depth, std::string_view s)
    {
        indent(depth);
        out += s;
        out += '\n';
    }
    // Writes content as given, without escaping; text escapes its string before coming here.
    void element(int depth, std::string_view tag, std::string_view content)
    {
        indent(depth);
        out += '<';
        out += tag;
        out += '>';
        out += content;
        out += "</";
        out += tag;
        out += ">\n";
    }

    ErrorOr<void> text(int depth, std::string_view tag, std::string_view s)
    {
        if (!isXmlText(s))
            return plistError(PropertyListError::UnsupportedValue,
                              "Text that is not valid UTF-8 or holds control characters cannot be written");
        std::string escaped;
        escaped.reserve(s.size());
        for (char c : s) {
            switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            // A raw carriage return would be read back as a line feed.
            case '\r': escaped += "&#13;"; break;
            default: escaped += c;
            }
        }
        element(depth, tag, escaped);
        return {};
    }

    ErrorOr<void> array(const Value& v, int depth)
    {
        if (v.empty()) {
            line(depth, "<array/>");
            return {};
        }
        line(depth, "<array>");
        for (const Value& item : v) {
            auto r = write(item, depth + 1);
            if (!r)
                return r;
        }
        line(depth, "</array>");
        return {};
    }

    ErrorOr<void> dict(const Value& v, int depth)
    {
        if (v.empty()) {
            line(depth, "<dict/>");
            return {};
        }
        line(depth, "<dict>");
        for (std::size_t i = 0; i < v.size(); ++i) {
            const DictEntry& e = v.entryAt(i);
            // Keys get the same check and escaping as strings. A failed key skips its value, and r
            // carries the error of whichever step failed.
            auto r = text(depth + 1, "key", e.key.text());
            if (r)
                r = write(e.value, depth + 1);
            if (!r)
                return r;
        }
        line(depth, "</dict>");
        return {};
    }
};

} // namespace

ErrorOr<Value> PropertyList::parse(std::string_view xml)
{
    // Sets up libxml2's global state once; concurrent first callers wait until it is done.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { xmlInitParser(); });

    // The parser takes its length as an int, so a larger size would not survive the cast below.
    if (xml.size() > static_cast<std::size_t>(INT_MAX))
        return malformed("Property list too large");
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(
        xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size())));
    if (!ctxt)
        return malformed("Cannot create an XML parser");
    // No network, no DTD loading, no entity substitution; libxml2's own size and depth limits kept.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    ParseState state;
    // Must be set before parsing starts, as the callbacks follow _private without a null check.
    ctxt->_private = &state;
    ctxt->sax->entityDecl = refuseEntity;
    ctxt->sax->unparsedEntityDecl = refuseUnparsedEntity;
    ctxt->sax->serror = recordError;

    {
        // The inner block puts the previous generic handler back as soon as the parse ends.
        QuietXmlErrors quiet;
        xmlParseDocument(ctxt.get());
    }
    // Takes the tree over even from a failed parse, so that each return below frees it; clearing
    // myDoc leaves a single owner.
    std::unique_ptr<xmlDoc, DocDeleter> doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (state.declaredEntity)
        return malformed("Property lists may not declare entities");
    if (!doc || !ctxt->wellFormed)
        return malformed(state.firstError.empty() ? "Not a well-formed XML document" : state.firstError);

    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || root->ns || nameOf(root) != "plist")
        return malformed("The root element is not <plist>");
    std::optional<Error> error;
    const xmlNode* top = nextElement(root->children, error);
    if (error)
        return *error;
    if (!top)
        return malformed("<plist> holds no value");
    // Looks beyond the value: a second element or stray text is refused, while trailing blanks and
    // comments pass.
    if (nextElement(top->next, error) || error)
        return error ? *error : malformed("<plist> holds more than one value");
    return readElement(top, 1);
}

ErrorOr<std::string> PropertyList::serialize(const Value& value)
{
    PlistWriter w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    TOV_TRY(w.write(value, 0));
    w.out += "</plist>\n";
    // A member is not moved implicitly on return, so without std::move the whole text would be
    // copied.
    return std::move(w.out);
}

ErrorOr<Value> PropertyList::readFromFile(const std::filesystem::path& path)
{
    auto bytes = TOV_TRY(readFile(path));
    return parse(bytes);
}

// Serialises first, so a value the format cannot hold fails before anything is handed to the file
// saver.
ErrorOr<void> PropertyList::writeToFile(const std::filesystem::path& path, const Value& value, mode_t mode)
{
    auto xml = TOV_TRY(serialize(value));
    return saveFile(path, std::move(xml), mode);
}

} // namespace tov::fd
