// URL parsing and reference resolution (RFC 3986 sections 3 and 5).
#include "foundation/URL.h"

#include "foundation/Text.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace tov::fd {

namespace {

// Characters a URL may hold besides "%" escapes: unreserved, gen-delims, sub-delims.
constexpr text::ByteSet kUrlCharacters = text::ByteSet::alphanumericAnd("-._~:/?#[]@!$&'()*+,;=");

// ASCII letters only, tested by hand so that the result doesn't depend on the C locale as
// std::isalpha would. parse and isSchemeChar both build on it.
bool isSchemeStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c)
{
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The gate parse runs before it splits anything, so the later steps deal only with ASCII and
// complete escapes. "a%2Fb" passes; "a%2", "a%zz", a space or a byte of 0x80 and above fails.
bool hasOnlyUrlCharacters(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // With i at the "%", both digits exist only when i + 2 is a valid index, so the size
            // test must come before the two reads.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!kUrlCharacters.contains(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removes two of the three characters, because the second "/" has to stay as the start
            // of the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A final "/.." leaves "/", so "/a/b/.." gives "/a/" with its closing slash.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            std::size_t cut = output.rfind('/');
            // The cut takes the slash in front of the segment too. With no slash in output
            // everything goes, so surplus ".." segments stop at the root: "/../../a" gives "/a".
            output.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that a leading "/" belongs to the segment instead of
            // ending it; the segment is therefore never empty.
            std::size_t next = input.find('/', 1);
            std::string_view segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

} // namespace

// Cuts the text from the outside in: scheme, fragment, query, authority, and what is left is the
// path. The order matters, since each step relies on the earlier delimiters being gone. Nothing is
// decoded or normalized, and text_ keeps the input exactly as given.
std::optional<URL> URL::parse(std::string_view text)
{
    if (text.empty() || !hasOnlyUrlCharacters(text))
        return std::nullopt;
    URL url;
    std::string_view rest = text;

    // A colon that doesn't end a valid scheme is no error; the text stays a relative reference.
    // "localhost:8080" does fit the scheme rules, so it gives scheme "localhost" and path "8080".
    if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && isSchemeStart(rest[0])) {
        std::string_view candidate = rest.substr(0, colon);
        bool scheme = true;
        for (char c : candidate)
            scheme = scheme && isSchemeChar(c);
        // "a/b:c" is a path: the colon must come before any "/", "?" or "#".
        if (scheme && candidate.find_first_of("/?#") == std::string_view::npos) {
            url.scheme_ = std::string(candidate);
            rest.remove_prefix(colon + 1);
        }
    }
    // The fragment goes before the query because it may hold a "?": in "a#b?c" the fragment is
    // "b?c" and there is no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos)
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        // "a?" stores an empty query, which differs from none: rebuildText and requestTarget write
        // the "?" whenever a query is present.
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last "@" ends the user information, and parseInternational searches the same way, so
        // both find the same host. The first colon then divides user from password, which leaves
        // further colons in the password.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
                url.user_ = std::string(userInfo.substr(0, colon));
                url.password_ = std::string(userInfo.substr(colon + 1));
            } else {
                url.user_ = std::string(userInfo);
            }
        }
        std::string_view portText;
        // An IPv6 literal has colons of its own, so the port is looked for only after the "]".
        // host_ is stored without brackets, and bracketedHost_ tells rebuildText to put them back.
        if (authority.starts_with('[')) {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            url.host_ = std::string(authority.substr(1, close - 1));
            url.bracketedHost_ = true;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after[0] != ':')
                return std::nullopt;
            portText = after.empty() ? after : after.substr(1);
        } else {
            std::size_t colon = authority.find(':');
            url.host_ = std::string(authority.substr(0, colon));
            if (colon != std::string_view::npos)
                portText = authority.substr(colon + 1);
        }
        if (url.host_.find_first_of("[]@") != std::string::npos)
            return std::nullopt;
        if (!portText.empty()) {
            int port = 0;
            auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            // The end check refuses trailing characters such as "80a". from_chars reads a minus
            // sign for an int, hence the lower bound.
            if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
                return std::nullopt;
            url.port_ = port;
        }
    }
    // Brackets pass the character gate for the sake of the host, so the path has to be checked for
    // them here. Query and fragment are already cut off and may hold them.
    if (rest.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    url.path_ = std::string(rest);
    url.text_ = std::string(text);
    return url;
}

namespace {

// Bytes beyond ASCII or not allowed in a URL become escapes; "%" stays
// where it starts one.
void appendUrlEscaped(std::string& out, std::string_view part)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size() && isHex(part[i + 1]) && isHex(part[i + 2])) {
            out += text::percentEscape(part.substr(run, i - run), kUrlCharacters);
            out += part.substr(i, 3);
            i += 2;
            run = i + 1;
        }
    }
    out += text::percentEscape(part.substr(run), kUrlCharacters);
}

// The host's ASCII form; nullopt when it has none (a label too long, a
// character no host may hold).
std::optional<std::string> urlAsciiHost(std::string_view host)
{
    // Opened once, on the first call, and shared by later ones. If opening fails the pointer stays
    // null and each host that comes here is refused.
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? made : nullptr, &uidna_close);
    }();
    if (!idna || host.size() > 1024)
        return std::nullopt;
    std::string out(host.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports on two channels: status for failures such as a full buffer, info.errors for a
    // host that breaks the IDNA rules. Both must be clear before length is used.
    if (U_FAILURE(status) || info.errors != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace

// Rewrites the text into plain ASCII and hands it to parse, which still makes all the validity
// checks. The host is converted by IDNA while the text on either side is percent-escaped.
std::optional<URL> URL::parseInternational(std::string_view text)
{
    // The host: after the "//" that follows the scheme, past any user
    // information, up to a port or the path.
    std::size_t hostBegin = text.size();
    std::size_t hostEnd = text.size();
    const std::size_t slashes = text.find("//");
    if (slashes != std::string_view::npos && text.substr(0, slashes).find_first_of("/?#") == std::string_view::npos) {
        const std::size_t authorityEnd = std::min(text.find_first_of("/?#", slashes + 2), text.size());
        const std::string_view authority = text.substr(slashes + 2, authorityEnd - slashes - 2);
        const std::size_t at = authority.rfind('@');
        hostBegin = slashes + 2 + (at == std::string_view::npos ? 0 : at + 1);
        hostEnd = authorityEnd;
        // The equality test guards the read of text[hostBegin], which may be past the end. A
        // bracketed host keeps its colons and port in one piece, to be copied as it is.
        if (hostBegin == hostEnd || text[hostBegin] != '[')
            hostEnd = std::min(text.find(':', hostBegin), authorityEnd);
    }
    const std::string_view host = text.substr(hostBegin, hostEnd - hostBegin);
    std::string written;
    appendUrlEscaped(written, text.substr(0, hostBegin));
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        written += host;
    } else {
        const std::optional<std::string> ascii = urlAsciiHost(host);
        if (!ascii)
            return std::nullopt;
        written += *ascii;
    }
    appendUrlEscaped(written, text.substr(hostEnd));
    return parse(written);
}

// Resolves a reference against base. A reference with its own scheme, or a base without one,
// returns the parsed reference as it stands, dot segments included. Otherwise the parts are
// combined and the text is rebuilt; the fragment always comes from the reference, never from base.
std::optional<URL> URL::parse(std::string_view text, const URL& base)
{
    auto reference = parse(text);
    if (!reference)
        return std::nullopt;
    if (!reference->scheme_.empty() || base.scheme_.empty())
        return reference;

    URL target;
    target.scheme_ = base.scheme_;
    target.fragment_ = reference->fragment_;
    if (reference->hasAuthority_) {
        target.hasAuthority_ = true;
        target.user_ = reference->user_;
        target.password_ = reference->password_;
        target.host_ = reference->host_;
        target.bracketedHost_ = reference->bracketedHost_;
        target.port_ = reference->port_;
        target.path_ = removeDotSegments(reference->path_);
        target.query_ = reference->query_;
        return fromParts(std::move(target));
    }
    target.hasAuthority_ = base.hasAuthority_;
    target.user_ = base.user_;
    target.password_ = base.password_;
    target.host_ = base.host_;
    target.bracketedHost_ = base.bracketedHost_;
    target.port_ = base.port_;
    if (reference->path_.empty()) {
        target.path_ = base.path_;
        // An empty reference or "#f" keeps the base's query, while "?x" or a bare "?" replaces it.
        target.query_ = reference->query_ ? reference->query_ : base.query_;
        return fromParts(std::move(target));
    }
    if (reference->path_.starts_with('/')) {
        target.path_ = removeDotSegments(reference->path_);
    } else {
        std::string merged;
        if (base.hasAuthority_ && base.path_.empty()) {
            merged = "/" + reference->path_;
        } else {
            std::size_t slash = base.path_.rfind('/');
            // Everything after the base's last slash is replaced: "../d" against "/a/b/c" merges
            // to "/a/b/../d", which reduces to "/a/d".
            merged = (slash == std::string::npos ? std::string() : base.path_.substr(0, slash + 1)) + reference->path_;
        }
        target.path_ = removeDotSegments(merged);
    }
    target.query_ = reference->query_;
    return fromParts(std::move(target));
}

// Takes parts whose text_ is not yet set and derives it from the other fields, so that the two
// agree.
std::optional<URL> URL::fromParts(URL parts)
{
    parts.rebuildText();
    return parts;
}

// RFC 3986 5.3.
void URL::rebuildText()
{
    text_.clear();
    if (!scheme_.empty())
        text_ += scheme_ + ":";
    if (hasAuthority_) {
        text_ += "//";
        // A password alone is enough to write the user information, so ":pw@" survives with an
        // empty user.
        if (!user_.empty() || password_) {
            text_ += user_;
            if (password_)
                text_ += ":" + *password_;
            text_ += "@";
        }
        text_ += bracketedHost_ ? "[" + host_ + "]" : host_;
        if (port_)
            text_ += ":" + std::to_string(*port_);
    }
    text_ += path_;
    if (query_)
        text_ += "?" + *query_;
    if (fragment_)
        text_ += "#" + *fragment_;
}

// Works on the last segment, ignoring trailing slashes: "/a/b.tar.gz/" gives "gz". A name that
// starts with its only dot, or ends in a dot, has no extension.
std::string URL::pathExtension() const
{
    std::string_view path = path_;
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size())
        return {};
    std::string_view extension = last.substr(dot + 1);
    // Decoding fails when the escapes don't form valid UTF-8, as with "%FF"; the extension is then
    // returned still escaped.
    return text::percentUnescape(extension).value_or(std::string(extension));
}

// The path and query as an HTTP request line carries them, still escaped. An empty path becomes
// "/", and the fragment is left out because it isn't sent to the server.
std::string URL::requestTarget() const
{
    std::string target = path_.empty() ? std::string("/") : path_;
    if (query_)
        target += "?" + *query_;
    return target;
}

int URL::effectivePort() const
{
    if (port_)
        return *port_;
    // parse keeps the scheme's case as written, so "HTTP" has to be lowered before it is compared.
    std::string lower = text::asciiLowercase(scheme_);
    if (lower == "http")
        return 80;
    if (lower == "https")
        return 443;
    // Zero means that no port was given and the scheme has no default here.
    return 0;
}

} // namespace tov::fd
