// Set-Cookie parsing and cookie matching (RFC 6265 sections 5.1 to 5.4).
#include "network/HTTPCookie.h"

#include "foundation/Text.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace tov::net {

namespace {

// Turns Set-Cookie text into cookies and decides which of them go with a request. Response fields
// pass one by one through parseSetCookie, which reads dates with parseCookieDate and fills a
// missing path from the URL. The same domainMatches test decides both whether a host may set a
// cookie and whether it later gets it back. Hosts and parsed domains are lower-cased before they
// are compared, and a leading dot on the stored domain separates domain cookies from host-only
// ones.
std::string_view trimCookieBlanks(std::string_view s)
{
    return fd::text::trim(s, fd::text::CharacterSet::Whitespace);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isDateDelimiter(unsigned char c)
{
    // The gaps between the ranges leave out digits, letters and ':', so "08:49:37" stays one token
    // while "06-Nov-94" splits into three.
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

// Leading digits of a token: their value and count (at most `most`), when the
// count is at least `least` and no digit follows them.
std::optional<int> leadingNumber(std::string_view token, std::size_t least, std::size_t most, std::size_t& used)
{
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && isDigit(token[n])) {
        // One digit too many rejects the token instead of cutting it short: with a limit of 2,
        // "1994" is not read as day 19 and stays free for the year.
        if (n == most)
            return std::nullopt;
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < least)
        return std::nullopt;
    used = n;
    return value;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool isIPAddress(const std::string& host)
{
    unsigned char scratch[16];
    return ::inet_pton(AF_INET, host.c_str(), scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

bool domainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
           !isIPAddress(host);
}

std::string defaultPath(const fd::URL& url)
{
    const std::string& path = url.path();
    if (path.empty() || path.front() != '/')
        return "/";
    // "/docs/a.html" gives "/docs", and "/a" gives "/".
    std::size_t last = path.rfind('/');
    if (last == 0)
        return "/";
    return path.substr(0, last);
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // A prefix that is not equal is shorter than the request path, so the index is valid. "/docs"
    // covers "/docs/x" but not "/docsx".
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

} // namespace

// Tokens may come in any order; each is offered to the time, day, month and year in turn, and the
// first still unset field that accepts it keeps it. In "06-Nov-94" the day is already 6 when "94"
// arrives, so 94 becomes the year. Tokens that fit nothing, such as "Sun" or "GMT", are skipped.
std::optional<fd::Date> HTTPCookie::parseCookieDate(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    std::optional<int> hour, minute, second, day, month, year;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty())
            continue;
        std::size_t used = 0;
        if (!hour) {
            std::size_t a = 0, b = 0, c = 0;
            auto h = leadingNumber(token, 1, 2, a);
            if (h && a < token.size() && token[a] == ':') {
                auto m = leadingNumber(token.substr(a + 1), 1, 2, b);
                // The offsets follow the digits actually read: in "08:49:37", a and b are both 2,
                // so the second colon is at 5 and the seconds start at 6.
                if (m && a + 1 + b < token.size() && token[a + 1 + b] == ':') {
                    auto s = leadingNumber(token.substr(a + 2 + b), 1, 2, c);
                    if (s) {
                        hour = h;
                        minute = m;
                        second = s;
                        continue;
                    }
                }
            }
        }
        if (!day) {
            if (auto d = leadingNumber(token, 1, 2, used)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            // Three letters decide, so "November" counts as "nov".
            std::string prefix = fd::text::asciiLowercase(token.substr(0, 3));
            bool found = false;
            for (std::size_t m = 0; m < kMonths.size(); ++m)
                if (prefix == kMonths[m]) {
                    month = static_cast<int>(m) + 1;
                    found = true;
                }
            if (found)
                continue;
        }
        if (!year) {
            if (auto y = leadingNumber(token, 2, 4, used)) {
                year = y;
                continue;
            }
        }
    }
    // Minute and second are set together with the hour, so testing the hour covers all three.
    if (!hour || !day || !month || !year)
        return std::nullopt;
    int y = *year;
    // 94 becomes 1994 and 69 becomes 2069; a three-digit year is left alone and fails the 1601
    // limit below.
    if (y >= 70 && y <= 99)
        y += 1900;
    else if (y >= 0 && y <= 69)
        y += 2000;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month came from the table, so the index is within 0 to 11. An impossible day such as 31
    // November is refused, not carried into December.
    int monthDays = kDays[*month - 1] + (*month == 2 && isLeap(y) ? 1 : 0);
    if (*day < 1 || *day > monthDays || y < 1601 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::int64_t days = fd::daysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return fd::Date::fromSeconds(static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second));
}

std::optional<HTTPCookie> HTTPCookie::parseSetCookie(std::string_view text, const fd::URL& url, fd::Date now)
{
    std::string_view pair = text.substr(0, text.find(';'));
    // Without a ';' the pair is the whole text, and substr from one past its end would throw.
    std::string_view attributes = pair.size() < text.size() ? text.substr(pair.size() + 1) : std::string_view();
    // Only the first '=' splits, so "a=b=c" has the value "b=c". An empty value is accepted, an
    // empty name is not.
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    HTTPCookie cookie;
    cookie.name = std::string(trimCookieBlanks(pair.substr(0, equals)));
    cookie.value = std::string(trimCookieBlanks(pair.substr(equals + 1)));
    if (cookie.name.empty())
        return std::nullopt;

    // Attributes are gathered first and settled after the loop, because their order must not
    // matter between Max-Age and Expires, while a later valid repeat of one attribute replaces the
    // earlier.
    std::optional<fd::Date> expires;
    std::optional<fd::Date> maxAge;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    for (std::string_view attribute : fd::text::split(attributes, ";")) {
        std::size_t eq = attribute.find('=');
        std::string_view name = trimCookieBlanks(attribute.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : trimCookieBlanks(attribute.substr(eq + 1));
        if (fd::text::caseInsensitiveEquals(name, "Expires")) {
            if (auto date = parseCookieDate(value))
                expires = date;
        } else if (fd::text::caseInsensitiveEquals(name, "Max-Age")) {
            if (value.empty() || !(isDigit(value[0]) || value[0] == '-'))
                continue;
            bool digits = true;
            for (std::size_t k = 1; k < value.size(); ++k)
                digits = digits && isDigit(value[k]);
            if (!digits || value == "-")
                continue;
            // A double lets a very long run of digits grow without integer overflow.
            double seconds = 0;
            for (char c : value.substr(value[0] == '-' ? 1 : 0))
                seconds = seconds * 10 + (c - '0');
            // Zero or a negative count gives a fixed early date, which makes the cookie count as
            // expired; "60" gives one minute after now.
            maxAge = value[0] == '-' || seconds <= 0 ? fd::Date::fromSeconds(0) : now.addingSeconds(seconds);
        } else if (fd::text::caseInsensitiveEquals(name, "Domain")) {
            if (value.empty())
                continue;
            // ".example.com" and "example.com" mean the same here; the dot is put back when the
            // domain is stored.
            if (value.front() == '.')
                value.remove_prefix(1);
            domain = fd::text::asciiLowercase(value);
        } else if (fd::text::caseInsensitiveEquals(name, "Path")) {
            // An unusable Path also clears an earlier one, so the default path applies.
            path = value.empty() || value.front() != '/' ? std::optional<std::string>() : std::string(value);
        } else if (fd::text::caseInsensitiveEquals(name, "Secure")) {
            cookie.secure = true;
        } else if (fd::text::caseInsensitiveEquals(name, "HttpOnly")) {
            cookie.httpOnly = true;
        }
    }
    cookie.expiresDate = maxAge ? maxAge : expires;
    std::string host = fd::text::asciiLowercase(url.host());
    if (domain && !domain->empty()) {
        // A domain that does not cover the host drops the whole cookie; it is not narrowed to the
        // host.
        if (!domainMatches(host, *domain))
            return std::nullopt;
        cookie.domain = "." + *domain;
    } else {
        cookie.domain = host;
    }
    cookie.path = path ? *path : defaultPath(url);
    return cookie;
}

std::vector<HTTPCookie> HTTPCookie::cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields, const fd::URL& url,
                                                                    fd::Date now)
{
    std::vector<HTTPCookie> cookies;
    // A field that fails to parse is skipped without losing the others. Its value is not split at
    // commas, since Expires dates contain them.
    for (const auto& [name, value] : fields)
        if (fd::text::caseInsensitiveEquals(name, "Set-Cookie"))
            if (auto cookie = parseSetCookie(value, url, now))
                cookies.push_back(std::move(*cookie));
    return cookies;
}

bool HTTPCookie::matches(const fd::URL& url) const
{
    std::string host = fd::text::asciiLowercase(url.host());
    // The dot selects the rule: ".example.com" also reaches subdomains, while "example.com" needs
    // an equal host. Expiry is not looked at here.
    bool domainOK = domain.starts_with('.') ? domainMatches(host, domain.substr(1)) : host == domain;
    if (!domainOK)
        return false;
    if (secure && !fd::text::caseInsensitiveEquals(url.scheme(), "https"))
        return false;
    std::string requestPath = url.path().empty() ? std::string("/") : url.path();
    return pathMatches(requestPath, path);
}

bool HTTPCookie::sameSlot(const HTTPCookie& other) const
{
    // ".example.com" and "example.com" are different slots, so a domain cookie and a host-only
    // cookie of one name can coexist.
    return name == other.name && domain == other.domain && path == other.path;
}

} // namespace tov::net
