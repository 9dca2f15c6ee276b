// A proxy's replies to the SOCKS 5 and CONNECT exchanges, fed in pieces as
// the stream would read them. Never a crash, never a read past what the
// reply can hold, and nothing is accepted after the reply's end.
#include "network/HTTPProxyHandshake.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using tov::net::detail::ProxyHandshake;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto kind = data[0] & 1 ? ProxyHandshake::Kind::SOCKS : ProxyHandshake::Kind::Connect;
    ProxyHandshake handshake(kind, data[0] & 2 ? "example.org" : "10.0.0.1", 443, "Basic x");
    std::size_t at = 1;
    for (;;) {
        handshake.sent(handshake.pending().size());
        const std::size_t wanted = handshake.wanted();
        if (wanted == 0 || at >= size)
            break;
        const std::size_t piece = std::min({wanted, size - at, static_cast<std::size_t>(data[at] % 7 + 1)});
        const auto result = handshake.received(data + at, piece);
        at += piece;
        if (result == ProxyHandshake::Result::Done || result == ProxyHandshake::Result::Failed ||
            result == ProxyHandshake::Result::Refused) {
            if (result != ProxyHandshake::Result::Failed &&
                handshake.received(data, 0) != ProxyHandshake::Result::Failed)
                std::abort();
            break;
        }
    }
    return 0;
}
