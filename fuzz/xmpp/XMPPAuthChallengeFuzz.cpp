// Feeds arbitrary text to the lenient base64 decoder and to both challenge
// parsers (as their base64 text and as raw text), and checks that decoding
// never yields more than the text can hold, that encoding then decoding
// gives the bytes back, and that parsed keys carry no surrounding blanks.
#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/auth/XMPPXPlatformTokenAuthentication.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void checkPairs(const std::map<std::string, std::string>& pairs)
{
    for (const auto& [key, value] : pairs) {
        (void)value;
        check(key.empty() || (key.front() != ' ' && key.back() != ' ' && key.front() != '\n'), "key not trimmed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tov::NSDataXMPP;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    NSDataXMPP::Bytes decoded = NSDataXMPP::xmpp_base64Decoded(text);
    check(decoded.size() <= size / 4 * 3 + 2, "decoded more than the text holds");
    std::string encoded = NSDataXMPP::xmpp_base64Encoded({data, size});
    check(NSDataXMPP::xmpp_base64Decoded(encoded) == NSDataXMPP::Bytes(data, data + size), "round trip");
    checkPairs(tov::XMPPDigestMD5Authentication::dictionaryFromChallenge(text));
    checkPairs(tov::XMPPDigestMD5Authentication::dictionaryFromChallenge(encoded));
    checkPairs(tov::XMPPXPlatformTokenAuthentication::dictionaryFromChallenge(text));
    checkPairs(tov::XMPPXPlatformTokenAuthentication::dictionaryFromChallenge(encoded));
    return 0;
}
