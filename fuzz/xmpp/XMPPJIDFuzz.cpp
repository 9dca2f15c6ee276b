// Parses arbitrary text as an XMPP address: an address that parses has a
// full text that parses to an equal address with an equal hash.
#include "xmpp/core/XMPPJID.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto jid = tov::XMPPJID::jidWithString(text);
    if (!jid)
        return 0;
    auto again = tov::XMPPJID::jidWithString(jid->full());
    if (!again || !again->isEqual(*jid) || again->hash() != jid->hash() || again->full() != jid->full()) {
        std::fprintf(stderr, "full text does not parse back: %s\n", jid->full().c_str());
        std::abort();
    }
    auto bare = tov::XMPPJID::jidWithString(jid->bare());
    if (!bare || !bare->isEqual(*jid->bareJID())) {
        std::fprintf(stderr, "bare text does not parse back: %s\n", jid->bare().c_str());
        std::abort();
    }
    return 0;
}
