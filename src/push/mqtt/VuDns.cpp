// RFC 1035 messages, read strictly within the bytes received.
#include "push/mqtt/VuDns.h"

#include "network/UdpSocket.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuSettings.h"
#include "security/Random.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

namespace tov {

namespace {

// Turns a host name into IPv4 text: an address passes straight through, a name is asked for in one
// UDP query, and the system resolver is the fallback. Each query gets its own VuDns object, which
// runs buildRequestData, sendAndRecvData and processResponse in that order, because the last step
// checks the reply against the id and question kept by the first. Nothing is cached between calls.
// The replaceable system resolver is shared by the whole process and guarded by a mutex.
std::mutex& resolverMutex()
{
    static std::mutex m;
    return m;
}

VuDns::SystemResolver& resolverSlot()
{
    static VuDns::SystemResolver resolver;
    return resolver;
}

std::string systemResolve(std::string_view host)
{
    VuDns::SystemResolver resolver;
    {
        // The function is copied under the lock and called after it is released, so a slow lookup
        // blocks no other thread here and a resolver may itself call setSystemResolver without a
        // deadlock.
        std::lock_guard lock(resolverMutex());
        resolver = resolverSlot();
    }
    return resolver ? resolver(host) : net::resolveFirstIPv4(host);
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Skips a name at `at`; false when it runs past the end.
bool skipName(std::span<const std::uint8_t> bytes, std::size_t& at)
{
    while (at < bytes.size()) {
        std::uint8_t length = bytes[at];
        if (length == 0) {
            ++at;
            return true;
        }
        // The pointer takes two bytes and is not followed, since only the end of the name matters:
        // C0 0C at 27 moves `at` to 29.
        if (length >= 64) { // a compression pointer ends the name
            if (at + 2 > bytes.size())
                return false;
            at += 2;
            return true;
        }
        // A length may carry `at` past the end; the loop test then stops the walk with false
        // before anything is read there.
        at += 1 + length;
    }
    return false;
}

} // namespace

void VuDns::setSystemResolver(SystemResolver resolver)
{
    std::lock_guard lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

std::optional<std::string> VuDns::resolveHost(std::string_view host)
{
    return resolveHost(host, nullptr);
}

std::optional<std::string> VuDns::resolveHost(std::string_view host, std::uint8_t* trackCode)
{
    std::uint8_t ignored = 0;
    std::uint8_t& track = trackCode ? *trackCode : ignored;
    // Set first, so that both early returns below leave the failure code with the caller.
    track = TrackFailed;
    if (host.empty())
        return std::nullopt;
    if (net::isIPv4Address(host)) {
        track = TrackAddress;
        return std::string(host);
    }
    if (auto answer = fd::make<VuDns>()->resolveHostQuery(host)) {
        track = TrackOwnQuery;
        return answer;
    }
    std::string address = systemResolve(host);
    if (address.empty())
        return std::nullopt;
    track = TrackSystem;
    return address;
}

std::optional<std::string> VuDns::resolveHostQuery(std::string_view host)
{
    std::vector<std::uint8_t> request = buildRequestData(host);
    auto response = sendAndRecvData(request);
    if (!response) {
        VuLog(4, "error in send/recv dns udp data");
        return std::nullopt;
    }
    auto address = processResponse(*response);
    if (!address)
        VuLog(4, "error in process dns response data");
    return address;
}

std::vector<std::uint8_t> VuDns::buildRequestData(std::string_view host)
{
    auto random = sec::randomUInt32();
    iRequestId_ = static_cast<std::uint16_t>(random.ok() ? random.value() : 0);
    std::vector<std::uint8_t> out;
    // The id goes low byte first; answers are compared byte for byte.
    out.push_back(static_cast<std::uint8_t>(iRequestId_ & 0xFF));
    // Id 0x1234 goes out as 34 12, and processResponse compares in the same order. A server echoes
    // the two bytes unchanged, so the order matters only between these two methods.
    out.push_back(static_cast<std::uint8_t>(iRequestId_ >> 8));
    // These ten bytes complete the 12-byte header: the recursion-desired flag, a count of one
    // question and zero for the three other record counts.
    const std::uint8_t header[] = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), std::begin(header), std::end(header));
    question_.clear();
    std::size_t start = 0;
    // Each label is written as its length and its characters: "a.example" becomes 1 a 7 example,
    // then the closing 0. After a trailing dot, start equals host.size(), where substr is still
    // valid and gives an empty label. Empty labels are left out because a zero length would end
    // the name early.
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!label.empty() && label.size() < 64) {
            question_.push_back(static_cast<std::uint8_t>(label.size()));
            question_.insert(question_.end(), label.begin(), label.end());
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    question_.push_back(0);
    // Type 1 and class 1, high byte first: an IPv4 address record of the Internet class. They
    // belong to question_, so the reply's type and class are compared as well.
    const std::uint8_t typeAndClass[] = {0, 1, 0, 1};
    question_.insert(question_.end(), std::begin(typeAndClass), std::end(typeAndClass));
    out.insert(out.end(), question_.begin(), question_.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> VuDns::sendAndRecvData(std::span<const std::uint8_t> request)
{
    VuSettings settings = VuSettings::current();
    auto socket = net::UdpSocket::connectTo(settings.dnsServer, settings.dnsPort);
    if (!socket) {
        net::UdpError e = net::UdpSocket::details(socket.error());
        if (e.step == net::UdpStep::Create)
            VuLog(4, "create dns sock failed: %s", std::strerror(e.code));
        else
            VuLog(4, "dns udp connect to host: errno %d", e.code);
        return std::nullopt;
    }
    auto sent = socket->send(request);
    if (!sent) {
        VuLog(4, "dns udp send data failed: %s", std::strerror(static_cast<int>(sent.error().code())));
        return std::nullopt;
    }
    if (*sent != request.size()) {
        VuLog(4, "dns udp send data failed: not all bytes send");
        return std::nullopt;
    }
    auto ready = socket->wait(kReplyTimeout);
    if (!ready) {
        VuLog(4, "receive dns udp data error occured in select, error: %s",
              std::strerror(static_cast<int>(ready.error().code())));
        return std::nullopt;
    }
    // Nothing is logged here; resolveHostQuery logs the empty result.
    if (*ready == net::UdpSocket::Readiness::TimedOut)
        return std::nullopt;
    if (*ready == net::UdpSocket::Readiness::ErrorPending) {
        VuLog(4, "dns udp received error: code %d", socket->pendingError());
        return std::nullopt;
    }
    // Plain DNS over UDP is limited to 512 bytes and the query asks for no more, so 1024 leaves
    // room. The resize below cuts the buffer to the bytes received, which the bounds checks in
    // processResponse depend on.
    std::vector<std::uint8_t> reply(1024);
    auto received = socket->receive(reply);
    if (!received) {
        VuLog(4, "dns udp received data error: %s", std::strerror(static_cast<int>(received.error().code())));
        return std::nullopt;
    }
    reply.resize(*received);
    return reply;
}

std::optional<std::string> VuDns::processResponse(std::span<const std::uint8_t> r)
{
    // The fixed header is 12 bytes, so this one check covers the reads of r[0] to r[7] below.
    if (r.size() < 12) {
        VuLog(4, "dns response failed: data truncated");
        return std::nullopt;
    }
    bool idMatches = r[0] == (iRequestId_ & 0xFF) && r[1] == (iRequestId_ >> 8);
    if (!idMatches || !(r[2] & 0x80)) {
        VuLog(4, "dns response failed: invalid id or mask");
        return std::nullopt;
    }
    // Bit 0x02 marks a truncated reply and the low four bits of r[3] hold the response code, for
    // instance 3 for a name that does not exist. Either one ends the attempt; the query is not
    // repeated.
    if ((r[2] & 0x02) || (r[3] & 0x0F) != 0) {
        VuLog(4, "dns response failed: invalid flag or mask");
        return std::nullopt;
    }
    std::uint16_t questions = static_cast<std::uint16_t>((r[4] << 8) | r[5]);
    std::uint16_t answers = static_cast<std::uint16_t>((r[6] << 8) | r[7]);
    if (answers == 0) {
        VuLog(4, "dns response failed: 0 answer count");
        return std::nullopt;
    }
    // The question must be the one asked (names compare without case).
    std::size_t at = 12;
    bool sameQuestion = questions == 1 && !question_.empty() && r.size() >= at + question_.size();
    // Lowering the case also touches the length bytes, but these are below 64 and 'A' is 65, so
    // they stay as they are.
    for (std::size_t i = 0; sameQuestion && i < question_.size(); ++i)
        sameQuestion = lower(static_cast<char>(r[at + i])) == lower(static_cast<char>(question_[i]));
    if (!sameQuestion) {
        VuLog(4, "dns response failed: question differs from the query");
        return std::nullopt;
    }
    at += question_.size();
    for (std::uint16_t i = 0; i < answers; ++i) {
        // After the name come ten fixed bytes: type, class, a four-byte lifetime and the data
        // length at offset 8. For "a.example" the question takes 15 bytes, so answers start at 27;
        // a two-byte pointer leads to 29, the data starts at 39 and a four-byte address needs a
        // reply of at least 43 bytes.
        if (!skipName(r, at) || at + 10 > r.size())
            return std::nullopt;
        std::uint16_t type = static_cast<std::uint16_t>((r[at] << 8) | r[at + 1]);
        std::uint16_t klass = static_cast<std::uint16_t>((r[at + 2] << 8) | r[at + 3]);
        std::uint16_t length = static_cast<std::uint16_t>((r[at + 8] << 8) | r[at + 9]);
        at += 10;
        // The length comes from the reply and can be up to 65535, so it is checked before the data
        // is copied or skipped.
        if (at + length > r.size())
            return std::nullopt;
        // Other records, such as the aliases that often come before an address, are stepped over;
        // the first IPv4 address wins.
        if (type == 1 && klass == 1) {
            if (length != 4) {
                VuLog(4, "dns response failed: invalid header flags");
                return std::nullopt;
            }
            char text[INET_ADDRSTRLEN];
            in_addr address;
            // The four bytes are already in network order, as inet_ntop expects, so they are
            // copied without swapping.
            std::memcpy(&address, r.data() + at, 4);
            if (!inet_ntop(AF_INET, &address, text, sizeof text))
                return std::nullopt;
            return std::string(text);
        }
        at += length;
    }
    return std::nullopt;
}

} // namespace tov
