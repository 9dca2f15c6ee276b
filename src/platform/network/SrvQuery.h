// DNS SRV look-ups through libresolv: one query (class IN, type SRV) on a
// private resolver state, run on a worker so the caller never blocks, and
// the decoding of the reply's answer records in the order the server gave
// them. The nameservers are the system's (resolv.conf) unless the setting
// "dns.nameservers" (TOV_DNS_NAMESERVERS) names others: up to three IPv4
// addresses, each with an optional ":port", separated by commas.
//
// Status numbers (DnsStatus) are those of the phone platform's DNS service:
//   0       NoError
//   -65537  Unknown       the resolver failed for another reason, or the reply is malformed
//   -65538  NoSuchName    the name does not exist (NXDOMAIN)
//   -65540  BadParam      the name cannot be asked (empty, a label empty or over 63
//                         characters, over 253 in all, not ASCII)
//   -65553  Refused       the reply says the server refused (decode() only:
//                         the resolver library retries and reports Timeout)
//   -65554  NoSuchRecord  the name has no SRV record
//   -65568  Timeout       no server gave an answer (after the resolver's own retries)
//
// Not done here: no IPv6 nameservers in the setting, no search domains, no
// caching; one reply carries all answers (nothing arrives later).
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov::net {

enum class DnsStatus : long {
    NoError = 0,
    Unknown = -65537,
    NoSuchName = -65538,
    BadParam = -65540,
    Refused = -65553,
    NoSuchRecord = -65554,
    Timeout = -65568,
};

// One SRV answer record.
struct SrvAnswer {
    enum class Shape {
        Record,    // the fields below hold its data
        NoData,    // the record carried no data at all
        Malformed, // its data is no SRV record
    };
    Shape shape = Shape::Record;
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target; // "." for the root name (the service is not offered)
};

struct SrvReply {
    DnsStatus status = DnsStatus::NoError;
    std::vector<SrvAnswer> answers; // SRV records of the answer section, in order
};

class SrvQuery {
public:
    static constexpr const char* kNameserversSetting = "dns.nameservers";

    SrvQuery() = delete;

    // Asks for the SRV records of `name` on a worker; `done` runs on `queue`.
    static void start(std::string name, fd::Ref<dispatch::Queue> queue, std::function<void(SrvReply)> done);
    // The same on the caller's thread, which waits for the answer.
    static SrvReply run(const std::string& name);
    // The SRV records of a raw DNS reply (header, question, answers).
    static SrvReply decode(std::span<const std::uint8_t> message);
};

} // namespace tov::net
