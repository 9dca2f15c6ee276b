// SRV replies from raw DNS messages: never a crash, and every decoded record
// is sound (a target name of legal length; "." only for the root).
#include "network/SrvQuery.h"

#include <cstdlib>

using tov::net::DnsStatus;
using tov::net::SrvAnswer;
using tov::net::SrvQuery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto reply = SrvQuery::decode(std::span<const std::uint8_t>(data, size));
    if (reply.status != DnsStatus::NoError && !reply.answers.empty())
        std::abort(); // a failed reply carries no answers
    for (const SrvAnswer& answer : reply.answers) {
        if (answer.shape != SrvAnswer::Shape::Record)
            continue;
        if (answer.target.empty() || answer.target.size() > 1025)
            std::abort();
    }
    return 0;
}
