// Challenge headers and NTLM challenge messages: any bytes are read without a
// crash; a challenge that gives an authentication object answers without a
// crash too, and a parsed NTLM challenge keeps its target information inside
// the message.
#include "network/HTTPAuthentication.h"
#include "network/HTTPMessage.h"

#include "foundation/URL.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tov::net;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const auto& challenge : auth::parseChallenges(bytes)) {
        if (challenge.scheme.empty())
            std::abort();
    }

    if (auto parsed = auth::parseNTLMChallenge(std::span(data, size))) {
        if (parsed->targetInfo.size() > size)
            std::abort();
        const std::uint8_t client[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        auto message = auth::ntlmAuthenticate(*parsed, {"user", "password", "DOMAIN"}, "", client, 0);
        if (message.size() < 64)
            std::abort();
    }

    // The bytes as the value of a 401's challenge, then as its repeat.
    std::string value(bytes.substr(0, bytes.find_first_of("\r\n")));
    HTTPResponseParser parser("GET");
    parser.parseHead("HTTP/1.1 401 No\r\nWWW-Authenticate: " + value + "\r\nContent-Length: 0\r\n\r\n");
    if (parser.state() == HTTPResponseParser::State::Failed)
        return 0;
    if (auto authentication = HTTPAuthentication::fromResponse(*parser.response())) {
        auto request = HTTPMessage::request("GET", *tov::fd::URL::parse("http://example.com/a?b"), HTTPVersion::V1_1);
        if (authentication->apply(*request, {"user", "password", "DOMAIN"})) {
            authentication->updateFromResponse(*parser.response());
            (void)authentication->apply(*request, {"user", "password", "DOMAIN"});
        }
    }
    return 0;
}
