// Proxy settings: the input, split at NUL bytes, gives a proxy value, the
// exceptions and a host. Never a crash; a chosen proxy has a host and a
// port in range, and "*" exempts every host.
#include "network/ProxySettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    std::size_t at = 0;
    for (auto& part : parts) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        part = at <= input.size() ? input.substr(at, end - at) : std::string_view();
        at = end + 1;
    }
    tov::net::ProxySettings settings;
    settings.http = std::string(parts[0]);
    settings.all = std::string(parts[0]);
    settings.exceptions = std::string(parts[1]);
    const std::string host(parts[2]);
    (void)tov::net::proxyExceptionCovers(parts[1], host, 80);
    if (!tov::net::proxyExceptionCovers("*", host, 80))
        std::abort();
    if (auto entry = tov::net::parseProxyServer(parts[0], tov::net::kProxyTypeHTTP)) {
        if (entry->host.empty() || entry->port < 1 || entry->port > 65535)
            std::abort();
    }
    for (const char* scheme : {"http://", "https://"}) {
        auto url = tov::fd::URL::parse(scheme + (host.empty() ? std::string("h") : host) + "/");
        if (!url)
            continue;
        if (auto proxies = tov::net::proxiesForURL(*url, settings)) {
            if (proxies->size() != 1)
                std::abort();
            const auto& entry = proxies->front();
            if (entry.type != tov::net::kProxyTypeNone && (entry.host.empty() || entry.port < 1 || entry.port > 65535))
                std::abort();
        }
    }
    return 0;
}
