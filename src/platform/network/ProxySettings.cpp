// Proxy settings, exceptions and script answers.
#include "network/ProxySettings.h"

#include "foundation/Settings.h"
#include "foundation/Text.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tov::net {

namespace {

// Turns proxy configuration into ordered ProxyEntry lists. system() gathers the settings and falls
// back to fromEnvironment(); proxiesForURL() then picks one setting by URL scheme, tests the
// exceptions against host and port, and parses the chosen text. Server texts, exception entries
// and script answers all go through splitHostPort() and parsePort(), so a change to host or port
// syntax there affects all three. Nothing is cached between calls.
std::optional<std::string> nonEmpty(std::optional<std::string> value)
{
    if (value && fd::text::trimCharacters(*value, " \t").empty())
        return std::nullopt;
    return value;
}

// The whole text must be a decimal number from 1 to 65535: "8080" gives 8080, while "", "0",
// "65536" and "+80" give nullopt.
std::optional<int> parsePort(std::string_view text)
{
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first non-digit without an error, so without the comparison of end
    // "80x" would pass as 80.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

// Host and optional port of "host", "host:port", "[v6]" or "[v6]:port".
bool splitHostPort(std::string_view text, std::string& host, std::optional<int>& port)
{
    port.reset();
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets are dropped because inet_pton does not accept them: in "[::1]:8080" close
        // is 4 and the host becomes "::1".
        host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return !host.empty();
        if (rest[0] != ':' || !(port = parsePort(rest.substr(1))))
            return false;
        return !host.empty();
    }
    const auto colon = text.rfind(':');
    // Only a single colon separates a port. "fd00::1" has several, so it stays whole as the host,
    // while "proxy:" is refused because its port is empty.
    if (colon != std::string_view::npos && text.find(':') == colon) {
        host = std::string(text.substr(0, colon));
        if (!(port = parsePort(text.substr(colon + 1))))
            return false;
    } else {
        // No port, or a bare IPv6 literal.
        host = std::string(text);
    }
    return !host.empty();
}

struct Numeric {
    int family = 0;
    std::array<std::uint8_t, 16> bytes{};
};

// An IPv4 address fills the first 4 bytes and leaves the other 12 zero, so two results of one
// family can be compared as whole arrays. The copy is needed because inet_pton wants a terminated
// string, which a view does not promise.
std::optional<Numeric> numericAddress(std::string_view text)
{
    const std::string copy(text);
    Numeric n;
    if (::inet_pton(AF_INET, copy.c_str(), n.bytes.data()) == 1) {
        n.family = AF_INET;
        return n;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), n.bytes.data()) == 1) {
        n.family = AF_INET6;
        return n;
    }
    return std::nullopt;
}

bool inBlock(const Numeric& address, std::string_view block)
{
    const auto slash = block.find('/');
    const auto network = numericAddress(block.substr(0, slash));
    if (!network || network->family != address.family)
        return false;
    const int bits = address.family == AF_INET ? 32 : 128;
    int prefix = bits;
    if (slash != std::string_view::npos) {
        const std::string_view digits = block.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > bits)
            return false;
    }
    for (int i = 0; i < prefix; ++i) {
        // Bits count from the top of byte 0, as in network byte order: bit 10 is byte 1 with mask
        // 0x20.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
        if ((address.bytes[static_cast<std::size_t>(i / 8)] & mask) !=
            (network->bytes[static_cast<std::size_t>(i / 8)] & mask))
            return false;
    }
    return true;
}

// Expects host already in lower case and without trailing dots, as proxyExceptionCovers() prepares
// it; the entry comes as written and is normalised here.
bool exceptionCovers(std::string_view entry, const std::string& host, int port)
{
    if (entry == "*")
        return true;
    // Tested before the port split, so a block applies to all ports. A host given as a name is not
    // resolved and never matches a block.
    if (entry.find('/') != std::string_view::npos) {
        const auto address = numericAddress(host);
        return address && inBlock(*address, entry);
    }
    std::string name;
    std::optional<int> entryPort;
    if (!splitHostPort(entry, name, entryPort))
        return false;
    if (entryPort && *entryPort != port)
        return false;
    // Numeric hosts compare by value, so "::1" equals "0:0:0:0:0:0:0:1". Returning here also keeps
    // them from the suffix match below, where an entry "0.0.1" would cover 127.0.0.1.
    if (const auto address = numericAddress(host)) {
        const auto other = numericAddress(name);
        return other && other->family == address->family && other->bytes == address->bytes;
    }
    if (name.starts_with("*."))
        name.erase(0, 2);
    else if (name.starts_with('.'))
        name.erase(0, 1);
    while (name.ends_with('.'))
        name.pop_back();
    name = fd::text::asciiLowercase(name);
    if (name.empty())
        return false;
    return host == name ||
           (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

int defaultProxyPort(std::string_view type)
{
    return type == kProxyTypeSOCKS ? 1080 : 80;
}

} // namespace

ProxySettings ProxySettings::fromEnvironment(const Lookup& lookup)
{
    const auto either = [&](std::string_view lower, std::string_view upper) {
        // A blank value counts as unset, so an empty lower-case variable still lets the upper-case
        // one apply. An empty upper name means there is no second variable to try.
        auto value = nonEmpty(lookup(lower));
        return value ? value : upper.empty() ? std::nullopt : nonEmpty(lookup(upper));
    };
    ProxySettings settings;
    settings.http = either("http_proxy", "");
    settings.https = either("https_proxy", "HTTPS_PROXY");
    settings.all = either("all_proxy", "ALL_PROXY");
    settings.exceptions = either("no_proxy", "NO_PROXY").value_or("");
    return settings;
}

ProxySettings ProxySettings::system()
{
    const fd::Settings& shared = fd::Settings::shared();
    const auto setting = [&](std::string_view key) -> std::optional<std::string> {
        const fd::Value value = shared.value(key);
        if (value.isNil())
            return std::nullopt;
        return nonEmpty(shared.string(key));
    };
    ProxySettings settings;
    settings.http = setting("proxy.http");
    settings.https = setting("proxy.https");
    settings.all = setting("proxy.all");
    settings.autoConfigURL = setting("proxy.autoconfig");
    const auto exceptions = setting("proxy.exceptions");
    // One proxy or script setting is enough to shut out the whole environment. The two are not
    // merged: with just proxy.http set, no_proxy is not read either.
    if (settings.http || settings.https || settings.all || settings.autoConfigURL) {
        settings.exceptions = exceptions.value_or("");
        return settings;
    }
    return fromEnvironment([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

// Normalises the host once for all entries: "Example.ORG." is matched as "example.org". The first
// entry that covers it ends the search.
bool proxyExceptionCovers(std::string_view exceptions, std::string_view host, int port)
{
    std::string name = fd::text::asciiLowercase(host);
    while (name.ends_with('.'))
        name.pop_back();
    std::size_t at = 0;
    while (at < exceptions.size()) {
        const std::size_t end = exceptions.find_first_of(", \t\r\n", at);
        // Neighbouring separators, as in "a, b", give an empty entry, which is skipped. When no
        // separator follows, npos as the count takes the rest of the text.
        const std::string_view entry = exceptions.substr(at, end == std::string_view::npos ? end : end - at);
        if (!entry.empty() && exceptionCovers(entry, name, port))
            return true;
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return false;
}

std::optional<ProxyEntry> parseProxyServer(std::string_view text, std::string_view defaultType)
{
    text = fd::text::trimCharacters(text, " \t\r\n");
    std::string type(defaultType);
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        const std::string name = fd::text::asciiLowercase(text.substr(0, scheme));
        if (name == "socks5" || name == "socks5h" || name == "socks")
            type = kProxyTypeSOCKS;
        else if (name != "http")
            return std::nullopt;
        text = text.substr(scheme + 3);
        if (const auto slash = text.find('/'); slash != std::string_view::npos) {
            // Only slashes may follow the host: "p:80/" is accepted, "p:80/x" is refused.
            if (text.find_first_not_of('/', slash) != std::string_view::npos)
                return std::nullopt;
            text = text.substr(0, slash);
        }
        // User information is cut only after a scheme; without one, the "@" makes the check below
        // refuse the text. Searching from the right drops a password that itself contains "@".
        if (const auto at = text.rfind('@'); at != std::string_view::npos)
            text = text.substr(at + 1);
    }
    ProxyEntry entry;
    std::optional<int> port;
    if (text.find_first_of(" \t/@?#") != std::string_view::npos || !splitHostPort(text, entry.host, port))
        return std::nullopt;
    entry.type = type;
    entry.port = port.value_or(defaultProxyPort(type));
    return entry;
}

std::optional<std::vector<ProxyEntry>> proxiesForURL(const fd::URL& url, const ProxySettings& settings)
{
    if (url.host().empty())
        return std::nullopt;
    // A script takes precedence over the fixed proxies, and the exceptions are not consulted for
    // it.
    if (settings.autoConfigURL) {
        auto script = fd::URL::parse(fd::text::trimCharacters(*settings.autoConfigURL, " \t"));
        if (!script || script->scheme().empty())
            return std::nullopt;
        return std::vector<ProxyEntry>{{kProxyTypeAutoConfigurationURL, {}, 0, std::move(script)}};
    }
    const std::vector<ProxyEntry> direct{{kProxyTypeNone, {}, 0, std::nullopt}};
    const bool secure = fd::text::caseInsensitiveEquals(url.scheme(), "https");
    // A scheme without its own proxy falls back to settings.all, never to the other scheme's
    // proxy: an https URL with only http set goes direct.
    const std::optional<std::string>& chosen = secure && settings.https   ? settings.https
                                               : !secure && settings.http ? settings.http
                                                                          : settings.all;
    if (!chosen || proxyExceptionCovers(settings.exceptions, url.host(), url.effectivePort()))
        return direct;
    auto entry = parseProxyServer(*chosen, secure ? kProxyTypeHTTPS : kProxyTypeHTTP);
    if (!entry)
        return std::nullopt;
    return std::vector<ProxyEntry>{std::move(*entry)};
}

// Keeps the order of the answer, since callers try the best first. "PROXY a:1; SOCKS b:2; DIRECT"
// for an https URL gives HTTPS a:1, SOCKS b:2 and None; an answer with no usable part gives an
// empty list.
std::vector<ProxyEntry> parseProxyScriptAnswer(std::string_view answer, bool forHTTPS)
{
    std::vector<ProxyEntry> entries;
    for (std::string_view part : fd::text::split(answer, ";")) {
        part = fd::text::trimCharacters(part, " \t\r\n");
        const auto blank = part.find_first_of(" \t");
        const std::string keyword = fd::text::asciiUppercase(part.substr(0, blank));
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view() : fd::text::trimCharacters(part.substr(blank), " \t");
        if (keyword == "DIRECT" && rest.empty()) {
            entries.push_back({kProxyTypeNone, {}, 0, std::nullopt});
            continue;
        }
        std::string type;
        if (keyword == "PROXY" || keyword == "HTTP")
            type = forHTTPS ? kProxyTypeHTTPS : kProxyTypeHTTP;
        else if (keyword == "SOCKS" || keyword == "SOCKS5")
            type = kProxyTypeSOCKS;
        else
            continue;
        ProxyEntry entry;
        std::optional<int> port;
        // Unlike parseProxyServer(), no default port is filled in: "PROXY a" is skipped.
        if (rest.find_first_of(" \t/@") != std::string_view::npos || !splitHostPort(rest, entry.host, port) || !port)
            continue;
        entry.type = std::move(type);
        entry.port = *port;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tov::net
