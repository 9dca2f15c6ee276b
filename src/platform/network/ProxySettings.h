// Which proxy a URL goes through: the machine's proxy settings (the
// program's settings, else the usual environment variables), their
// exceptions, and the answers of proxy scripts.
//
// Settings keys: "proxy.http", "proxy.https", "proxy.all" (a proxy as
// "host:port" or "scheme://host:port", scheme http or socks5), "proxy.exceptions"
// (the no_proxy form) and "proxy.autoconfig" (a script URL). When none of
// them is set, the environment: http_proxy, https_proxy or HTTPS_PROXY,
// all_proxy or ALL_PROXY, no_proxy or NO_PROXY. HTTP_PROXY in capitals is
// not read: a CGI program gets it from a request's "Proxy" header.
//
// Not done here: no proxies that speak TLS themselves, no SOCKS4, no
// credentials taken from a proxy URL (a request carries its own).
#pragma once

#include "foundation/URL.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::net {

// Proxy types of an entry.
inline constexpr const char* kProxyTypeNone = "None";   // a direct connection
inline constexpr const char* kProxyTypeHTTP = "HTTP";   // an HTTP proxy for http URLs
inline constexpr const char* kProxyTypeHTTPS = "HTTPS"; // an HTTP proxy tunnelling https URLs
inline constexpr const char* kProxyTypeSOCKS = "SOCKS"; // SOCKS version 5
inline constexpr const char* kProxyTypeAutoConfigurationURL = "AutoConfigurationURL";

struct ProxyEntry {
    std::string type;
    std::string host;
    int port = 0;
    // The script of an AutoConfigurationURL entry.
    std::optional<fd::URL> scriptURL;

    bool operator==(const ProxyEntry& other) const
    {
        return type == other.type && host == other.host && port == other.port && scriptURL == other.scriptURL;
    }
};

struct ProxySettings {
    std::optional<std::string> http;
    std::optional<std::string> https;
    std::optional<std::string> all;
    std::string exceptions;
    std::optional<std::string> autoConfigURL;

    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // The program's settings, else the environment (read at each call).
    static ProxySettings system();
    // The environment variables, through `lookup`.
    static ProxySettings fromEnvironment(const Lookup& lookup);
};

// The proxies for the URL, best first: one AutoConfigurationURL entry when a
// script is set; a direct entry when no proxy applies or an exception covers
// the host. nullopt when the URL names no host or the chosen proxy cannot be
// read (the caller must not silently go direct then).
std::optional<std::vector<ProxyEntry>> proxiesForURL(const fd::URL& url, const ProxySettings& settings);

// Whether exceptions in the no_proxy form cover the host and port: entries
// separated by commas or blanks; "*" covers all; "example.org" and
// ".example.org" cover the name and every name below it; "host:port" only
// that port; "10.0.0.0/8" and "fd00::/8" numeric hosts in the block.
bool proxyExceptionCovers(std::string_view exceptions, std::string_view host, int port);

// One proxy as "host:port", "[v6]:port" or "scheme://[user@]host[:port][/]";
// `defaultType` is used for no scheme and "http". nullopt for anything else.
std::optional<ProxyEntry> parseProxyServer(std::string_view text, std::string_view defaultType);

// A proxy script's answer, "PROXY a:1; SOCKS b:2; DIRECT", as entries in its
// order; PROXY (or HTTP) gives kProxyTypeHTTPS for an https URL. Parts this
// program cannot use (HTTPS, SOCKS4, no or a bad port) are skipped.
std::vector<ProxyEntry> parseProxyScriptAnswer(std::string_view answer, bool forHTTPS);

} // namespace tov::net
