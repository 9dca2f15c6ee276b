// URL-encoded and multipart parameter decoding.
#include "devserver/FormDecoding.h"

#include "devserver/ApiError.h"
#include "foundation/Text.h"

#include <algorithm>
#include <charconv>

namespace tov::devserver {

namespace {

// Turns URL-encoded texts into fields and multipart bodies into parts. Encoded text is split at
// its separators first and decoded afterwards, so an escaped "&" or "=" stays data. A multipart
// body is walked from one delimiter to the next, and parsePart reads the headers and data between
// them. Content types and dispositions go through the same quote-aware splitter. One malformed
// piece fails the whole parse, so callers never get a partial list.
constexpr std::size_t kMaxParts = 1000;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

fd::Error badBody(std::string_view message)
{
    return apiError(ApiErrorCode::BadBody, message);
}

std::optional<std::string> decodeComponent(std::string_view text, PlusSign plus)
{
    if (plus == PlusSign::Literal || text.find('+') == std::string_view::npos)
        return fd::text::percentUnescape(text);
    // Plus signs become spaces before the escapes are decoded, so an escaped plus survives:
    // "a+b%2Bc" gives "a b+c".
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return fd::text::percentUnescape(spaced);
}

// Splits "a; b=1; c=\"x;y\"" at the semicolons outside quotes.
std::vector<std::string_view> splitParameters(std::string_view s)
{
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ';' && !quoted) {
            out.push_back(trimBlanks(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last piece is added even when it is empty, so the result has at least one element and
    // callers may use front() unchecked.
    out.push_back(trimBlanks(s.substr(start)));
    return out;
}

// The value of parameter `name` in a header value such as a content type or a
// content disposition; quotes are removed as they are, with no escapes.
std::optional<std::string> headerParameter(std::string_view headerValue, std::string_view name)
{
    std::vector<std::string_view> pieces = splitParameters(headerValue);
    // Piece 0 is the main value, such as "form-data", and not a parameter.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::size_t eq = pieces[i].find('=');
        if (eq == std::string_view::npos)
            continue;
        if (!fd::text::caseInsensitiveEquals(trimBlanks(pieces[i].substr(0, eq)), name))
            continue;
        std::string_view value = trimBlanks(pieces[i].substr(eq + 1));
        // The size test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// Whether a delimiter that ends at `after` is a real one: followed by "--"
// (the close) or by optional blanks and a line break.
bool endsDelimiter(std::string_view body, std::size_t after)
{
    // substr shortens its count at the end of the body, so a cut-off tail simply compares unequal.
    // It throws when after lies beyond the end; callers pass a position just behind matched text.
    if (body.substr(after, 2) == "--")
        return true;
    while (after < body.size() && isBlank(body[after]))
        ++after;
    return body.substr(after, 2) == "\r\n";
}

// Position of the next delimiter at `from` or after a line break behind it.
std::size_t findDelimiter(std::string_view body, std::string_view delimiter, std::size_t from)
{
    // No line break is needed in front of a delimiter right at from. This covers the start of the
    // body and a delimiter line that directly follows another.
    if (body.substr(from, delimiter.size()) == delimiter && endsDelimiter(body, from + delimiter.size()))
        return from;
    std::string lineDelimiter = "\r\n" + std::string(delimiter);
    for (std::size_t at = body.find(lineDelimiter, from); at != std::string_view::npos;
         at = body.find(lineDelimiter, at + 1)) {
        // A longer line that merely starts like the delimiter is data: for "--b", the line "--bc"
        // is passed over. The result skips the two bytes of the line break, so it points at the
        // dashes.
        if (endsDelimiter(body, at + lineDelimiter.size()))
            return at + 2;
    }
    return std::string_view::npos;
}

fd::ErrorOr<FormPart> parsePart(std::string_view part)
{
    // The first blank line ends the headers. Later ones belong to the data, which starts 4 bytes
    // after this position.
    std::size_t headerEnd = part.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos)
        return badBody("multipart 段缺少头部");
    FormPart out;
    std::optional<std::string> disposition;
    // When a header is repeated, the last one wins. Headers other than these two are ignored, but
    // each line must have a colon.
    for (std::string_view line : fd::text::split(part.substr(0, headerEnd), "\r\n")) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return badBody("multipart 段头部格式错误");
        std::string_view name = trimBlanks(line.substr(0, colon));
        std::string_view value = trimBlanks(line.substr(colon + 1));
        if (fd::text::caseInsensitiveEquals(name, "Content-Disposition"))
            disposition = std::string(value);
        else if (fd::text::caseInsensitiveEquals(name, "Content-Type"))
            out.contentType = std::string(value);
    }
    if (!disposition || !fd::text::caseInsensitiveEquals(splitParameters(*disposition).front(), "form-data"))
        return badBody("multipart 段缺少 form-data");
    std::optional<std::string> name = headerParameter(*disposition, "name");
    if (!name || name->empty())
        return badBody("multipart 段缺少名称");
    out.name = std::move(*name);
    // Stays unset without the parameter, which is how a plain field differs from a file with an
    // empty name.
    out.filename = headerParameter(*disposition, "filename");
    out.data = std::string(part.substr(headerEnd + 4));
    return out;
}

} // namespace

const std::string* findField(const std::vector<FormField>& fields, std::string_view name)
{
    for (const FormField& field : fields) {
        if (field.name == name)
            return &field.value;
    }
    return nullptr;
}

std::optional<std::int64_t> parseDecimal(std::string_view text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so end must reach the end of the
    // text: "12x" stops after 12 and is refused. A leading blank or "+" and a number too large for
    // 64 bits set ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

fd::ErrorOr<std::vector<FormField>> parseUrlEncoded(std::string_view text, PlusSign plus)
{
    std::vector<FormField> fields;
    for (std::string_view piece : fd::text::split(text, "&")) {
        if (piece.empty())
            continue;
        std::size_t eq = piece.find('=');
        // Without "=", eq is npos and the whole piece becomes the name. Only the first "="
        // separates, so "a=b=c" gives the value "b=c".
        std::optional<std::string> name = decodeComponent(piece.substr(0, eq), plus);
        std::optional<std::string> value =
            eq == std::string_view::npos ? std::string() : decodeComponent(piece.substr(eq + 1), plus);
        if (!name || !value)
            return badBody("参数编码错误");
        fields.push_back({std::move(*name), std::move(*value)});
    }
    return fields;
}

std::string mediaType(std::string_view contentType)
{
    return fd::text::asciiLowercase(splitParameters(contentType).front());
}

std::optional<std::string> multipartBoundary(std::string_view contentType)
{
    std::optional<std::string> boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->empty())
        return std::nullopt;
    return boundary;
}

fd::ErrorOr<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view boundary)
{
    const std::string delimiter = "--" + std::string(boundary);
    std::size_t at = findDelimiter(body, delimiter, 0);
    if (at == std::string_view::npos)
        return badBody("multipart 缺少分隔行");
    std::vector<FormPart> parts;
    for (;;) {
        std::size_t after = at + delimiter.size();
        if (body.substr(after, 2) == "--")
            return parts;
        // findDelimiter accepted this delimiter and it is not the closing one, so only blanks can
        // stand before its line break and the search succeeds.
        std::size_t start = body.find("\r\n", after) + 2;
        std::size_t next = findDelimiter(body, delimiter, start);
        if (next == std::string_view::npos)
            return badBody("multipart 未结束");
        // When next equals start, two delimiter lines touch and there is no part. Otherwise next
        // was found behind a line break at or after start, so next - 2 - start cannot wrap below
        // zero.
        if (next > start) {
            if (parts.size() == kMaxParts)
                return badBody("multipart 段过多");
            // The line break before the next delimiter is left out. For "--b\r\nX\r\n--b--", start
            // is 5 and next is 8, so the part is the 1 byte "X".
            FormPart part = TOV_TRY(parsePart(body.substr(start, next - 2 - start)));
            parts.push_back(std::move(part));
        }
        at = next;
    }
}

} // namespace tov::devserver
