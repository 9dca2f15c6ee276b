// Set-Cookie values for a URL: never a crash, and every cookie read is sound
// (a name, a path from the root, a domain that covers the host).
#include "network/HTTPCookie.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tov::fd::URL url = *tov::fd::URL::parse("https://www.example.com/docs/page");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cookie = tov::net::HTTPCookie::parseSetCookie(text, url, tov::fd::Date{1700000000});
    if (!cookie)
        return 0;
    if (cookie->name.empty() || cookie->path.empty() || cookie->path[0] != '/')
        std::abort();
    const std::string host = "www.example.com";
    const std::string& domain = cookie->domain;
    bool covers = domain == host || (domain.size() > 1 && domain[0] == '.' &&
                                     (host == domain.substr(1) || host.ends_with(domain)));
    if (!covers)
        std::abort();
    (void)cookie->matches(url);
    return 0;
}
