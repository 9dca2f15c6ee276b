#include "DnsResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace tov::testing {

DnsResponder::DnsResponder()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("dns responder bind");
    // The bind asked for port 0, so the kernel chose one; getsockname reads it back.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder()
{
    stop_ = true;
    // The join comes before the close, so serve() never polls a closed descriptor.
    thread_.join();
    ::close(fd_);
}

void DnsResponder::setRecords(std::map<std::string, std::string> records)
{
    setScript([records = std::move(records)](const std::string& query) -> std::optional<std::string> {
        std::string name = questionName(query);
        // Only the asked name is folded, so the map's keys must be lower case.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = records.find(name);
        if (it != records.end())
            return answer(query, it->second);
        std::string reply = query;
        reply[2] = static_cast<char>(0x81);
        reply[3] = static_cast<char>(0x83); // NXDOMAIN
        return reply;
    });
}

void DnsResponder::setScript(Script script)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<std::string> DnsResponder::queries() const
{
    std::lock_guard lock(mutex_);
    return queries_;
}

std::string DnsResponder::questionName(const std::string& query)
{
    std::string name;
    // The question follows the 12-byte header as length-prefixed labels ended by a zero: 1 'a' 1
    // 'b' 0 reads as "a.b".
    std::size_t at = 12;
    while (at < query.size()) {
        auto length = static_cast<unsigned char>(query[at]);
        if (length == 0)
            return name;
        if (at + 1 + length > query.size())
            return {};
        if (!name.empty())
            name += '.';
        name.append(query, at + 1, length);
        at += 1 + length;
    }
    return {};
}

std::string DnsResponder::answer(const std::string& query, const std::string& address)
{
    std::string reply = query;
    reply[2] = static_cast<char>(0x81);
    reply[3] = static_cast<char>(0x80);
    reply[7] = 1; // one answer
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    // 0xC0 0x0C points back to the name at offset 12; then come type A, class IN, a lifetime of 60
    // seconds and 4 address bytes.
    const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    reply.append(reinterpret_cast<const char*>(record), sizeof record);
    reply.append(reinterpret_cast<const char*>(&a), 4);
    return reply;
}

void DnsResponder::serve()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ without traffic.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            continue;
        std::string query(buffer, static_cast<std::size_t>(n));
        Script script;
        {
            std::lock_guard lock(mutex_);
            queries_.push_back(query);
            // The copy runs outside the lock, so a script may call queries() itself.
            script = script_;
        }
        std::optional<std::string> reply = script ? script(query) : std::nullopt;
        if (reply)
            ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

} // namespace tov::testing
