// Proxy scripts: the answer of a script's FindProxyForURL(url, host) for a
// URL. The script is not trusted, so it never runs in this process: each
// evaluation spawns the helper program tov-proxy-script (no shell, an empty
// environment, the script on its standard input), which limits its own CPU
// time and memory before reading it; a helper that outlives the time limit
// is killed. The call blocks until the answer or the limit: run it off any
// thread that must stay responsive.
//
// The helper is found through the setting "proxy.script.helper", else next
// to the running program, else where this build put it.
#pragma once

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tov::net {

inline constexpr const char* kProxyScriptErrorDomain = "ProxyScriptErrorDomain";
enum ProxyScriptError : long {
    kProxyScriptHelperMissing = 1, // the helper could not be started
    kProxyScriptTimedOut = 2,      // stopped at the time limit (an endless loop, say)
    kProxyScriptFailed = 3,        // the script threw, has no FindProxyForURL, or answered no text
    kProxyScriptOutOfMemory = 4,
};

struct ProxyScriptLimits {
    double seconds = 5.0;                // wall time, and CPU time rounded up
    std::size_t memoryBytes = 64u << 20; // the script engine's heap
};

class ProxyScript {
public:
    // The text of a script's bytes: UTF-8 when they are valid UTF-8, else
    // read as ISO Latin 1.
    static std::string decode(const std::vector<std::uint8_t>& bytes);
    // The script's answer for the URL ("PROXY a:1; DIRECT").
    static fd::ErrorOr<std::string> evaluate(std::string_view script, const fd::URL& url,
                                             const ProxyScriptLimits& limits);
    // The limits evaluate() is given by the network layer.
    static ProxyScriptLimits defaultLimits();
    static void setDefaultLimits(ProxyScriptLimits limits);
    static std::filesystem::path helperPath();
};

} // namespace tov::net
