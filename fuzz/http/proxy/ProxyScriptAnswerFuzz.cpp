// A proxy script's answer: never a crash; every entry is direct, or names
// a host and a port in range of a type this program can use.
#include "network/ProxySettings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    for (const bool https : {false, true}) {
        for (const auto& entry : tov::net::parseProxyScriptAnswer(answer, https)) {
            if (entry.type == tov::net::kProxyTypeNone) {
                if (!entry.host.empty() || entry.port != 0)
                    std::abort();
                continue;
            }
            const bool known = entry.type == tov::net::kProxyTypeSOCKS ||
                               entry.type == (https ? tov::net::kProxyTypeHTTPS : tov::net::kProxyTypeHTTP);
            if (!known || entry.host.empty() || entry.port < 1 || entry.port > 65535 || entry.host.size() > size)
                std::abort();
        }
    }
    return 0;
}
