// DNS replies: the parser reads only within the bytes. The reply's id and
// question are made to match the query half of the time, so the answers are
// reached.
#include "push/mqtt/VuDns.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VuDns dns;
    std::vector<std::uint8_t> query = dns.buildRequestData("push.example");
    std::vector<std::uint8_t> reply(data, data + size);
    if (size > 0 && (data[0] & 1) && reply.size() >= 2) {
        reply[0] = query[0];
        reply[1] = query[1];
        if (reply.size() >= query.size())
            std::copy(query.begin() + 12, query.end(), reply.begin() + 12);
    }
    auto address = dns.processResponse(reply);
    in_addr parsed{};
    if (address && inet_pton(AF_INET, address->c_str(), &parsed) != 1)
        std::abort();
    return 0;
}
