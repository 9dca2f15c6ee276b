// SRV queries over res_nquery on a private state, decoded with ns_parserr and
// dn_expand.
#include "network/SrvQuery.h"

#include "dispatch/Queue.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "network/OutsideWait.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <charconv>
#include <cstring>

namespace tov::net {

namespace {

// Looks up SRV records without blocking the caller: start() runs the query on the global queue and
// posts the reply to the queue it was given. The blocking part, run(), checks the name, sets up a
// resolver state of its own, optionally with nameservers from a setting, and passes the raw reply
// to decode(). Problems come back as a status in the reply, while a bad single record may be kept
// as a marked answer.
constexpr std::size_t kReplyLimit = 65535;

// Replaces the state's nameservers by those of the setting, if any.
void applyNameserverSetting(res_state state)
{
    std::string setting = fd::Settings::shared().string(SrvQuery::kNameserversSetting);
    if (fd::text::trim(setting, fd::text::CharacterSet::Whitespace).empty())
        return;
    int count = 0;
    for (std::string_view item : fd::text::split(setting, ",")) {
        item = fd::text::trim(item, fd::text::CharacterSet::Whitespace);
        // nsaddr_list has room for MAXNS entries, so further ones are ignored.
        if (item.empty() || count >= MAXNS)
            continue;
        std::uint16_t port = NAMESERVER_PORT;
        std::size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            std::string_view digits = item.substr(colon + 1);
            unsigned value = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The whole suffix must be a number from 1 to 65535: ":5353" is taken, while ":0",
            // ":70000" and ":53x" drop the entry. An IPv6 literal fails here as well, since a
            // colon remains among the digits.
            if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
                continue;
            port = static_cast<std::uint16_t>(value);
            item = item.substr(0, colon);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (inet_pton(AF_INET, std::string(item).c_str(), &address.sin_addr) != 1)
            continue;
        state->nsaddr_list[count++] = address;
    }
    // With no usable entry the count stays as res_ninit set it, so the system's nameservers remain
    // in use.
    if (count > 0)
        state->nscount = count;
}

DnsStatus statusOfHostError(int error)
{
    switch (error) {
    case HOST_NOT_FOUND: return DnsStatus::NoSuchName;
    case NO_DATA: return DnsStatus::NoSuchRecord;
    case TRY_AGAIN: return DnsStatus::Timeout;
    default: return DnsStatus::Unknown;
    }
}

// ASCII labels of 1 to 63 characters, 253 at most in all (a final dot aside).
bool isAskableName(std::string_view name)
{
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    for (std::string_view label : fd::text::split(name, ".")) {
        if (label.empty() || label.size() > 63)
            return false;
        for (unsigned char c : label) {
            // A zero byte would end the name early at c_str() in run(), and a different name than
            // the one checked would be queried.
            if (c == 0 || c > 0x7f)
                return false;
        }
    }
    return true;
}

} // namespace

SrvReply SrvQuery::run(const std::string& name)
{
    if (!isAskableName(name))
        return {DnsStatus::BadParam, {}};
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
        res_nclose(&state);
        return {DnsStatus::Unknown, {}};
    }
    applyNameserverSetting(&state);
    std::vector<std::uint8_t> reply(kReplyLimit);
    int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, reply.data(), static_cast<int>(reply.size()));
    // Saved before res_nclose, which tears the state down.
    int hostError = state.res_h_errno;
    res_nclose(&state);
    if (length < 0)
        return {statusOfHostError(hostError), {}};
    // For a reply that did not fit, res_nquery can return more than the buffer size, so the span
    // is capped to the buffer.
    return decode(std::span<const std::uint8_t>(reply.data(), std::min<std::size_t>(length, reply.size())));
}

void SrvQuery::start(std::string name, fd::Ref<dispatch::Queue> queue, std::function<void(SrvReply)> done)
{
    dispatch::Queue::global()->async([name = std::move(name), queue = std::move(queue), done = std::move(done)] {
        SrvReply reply;
        {
            // The inner block ends this wait once the query returns, before the reply is posted.
            OutsideWait wait;
            reply = run(name);
        }
        queue->async([reply = std::move(reply), done] { done(reply); });
    });
}

SrvReply SrvQuery::decode(std::span<const std::uint8_t> message)
{
    ns_msg parsed;
    if (ns_initparse(message.data(), static_cast<int>(message.size()), &parsed) < 0)
        return {DnsStatus::Unknown, {}};
    switch (ns_msg_getflag(parsed, ns_f_rcode)) {
    case ns_r_noerror: break;
    case ns_r_nxdomain: return {DnsStatus::NoSuchName, {}};
    case ns_r_refused: return {DnsStatus::Refused, {}};
    default: return {DnsStatus::Unknown, {}};
    }
    SrvReply reply;
    int count = ns_msg_count(parsed, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        // An unreadable record discards the whole reply, including answers already decoded.
        if (ns_parserr(&parsed, ns_s_an, i, &record) < 0)
            return {DnsStatus::Unknown, {}};
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in)
            continue; // a CNAME on the way: the resolver has followed it
        SrvAnswer answer;
        const unsigned char* data = ns_rr_rdata(record);
        std::size_t length = ns_rr_rdlen(record);
        if (length == 0) {
            answer.shape = SrvAnswer::Shape::NoData;
            reply.answers.push_back(std::move(answer));
            continue;
        }
        char target[NS_MAXDNAME];
        // Priority, weight and port take 6 bytes, so the target name starts at offset 6. dn_expand
        // gets the whole message because a compressed name may point back outside this record.
        int used = length > 6 ? dn_expand(ns_msg_base(parsed), ns_msg_end(parsed), data + 6, target, sizeof target) : -1;
        // dn_expand stops at the end of the message, not of the record. With a length of 20, a
        // name using 14 bytes fits and one using 15 is malformed.
        if (used < 0 || static_cast<std::size_t>(used) + 6 > length) {
            answer.shape = SrvAnswer::Shape::Malformed;
            reply.answers.push_back(std::move(answer));
            continue;
        }
        // The fields are in network byte order: the bytes 0x14 0x95 give 5269.
        answer.priority = ns_get16(data);
        answer.weight = ns_get16(data + 2);
        answer.port = ns_get16(data + 4);
        // The root name expands to an empty string and is written as a dot, which in SRV means the
        // service is not offered.
        answer.target = target[0] ? target : ".";
        reply.answers.push_back(std::move(answer));
    }
    // NoData and Malformed entries count as answers here, so a reply with only those does not
    // become NoSuchRecord.
    if (reply.answers.empty())
        reply.status = DnsStatus::NoSuchRecord;
    return reply;
}

} // namespace tov::net
