// The SOCKS 5 and CONNECT exchanges with a proxy.
#include "network/HTTPProxyHandshake.h"

#include "network/HTTPReadStream.h"

#include <arpa/inet.h>

#include <cstring>

namespace tov::net::detail {

namespace {

// Bounds how much of a CONNECT reply is held while its empty line is awaited.
constexpr std::size_t kMaxConnectReply = 64 * 1024;

// "host:port" as a request line and "Host" carry it.
std::string authority(const std::string& host, int port)
{
    // The port is written even when it is a default one: "::1" and 443 give "[::1]:443".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool headSafe(std::string_view text)
{
    // The explicit length 3 is needed; a plain literal would end at its NUL and leave that
    // character unsearched.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace

ProxyHandshake::ProxyHandshake(Kind kind, std::string host, int port, std::optional<std::string> authorization)
    : kind_(kind), host_(std::move(host)), port_(port),
      phase_(kind == Kind::SOCKS ? Phase::Greeting : Phase::ConnectHead)
{
    if (kind_ == Kind::SOCKS) {
        // Version 5, one method: no authentication.
        out_ = std::string("\x05\x01\x00", 3);
        return;
    }
    const std::string target = authority(host_, port_);
    out_ = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // A value that would break the head is left out entirely, and the request goes out without
    // credentials.
    if (authorization && headSafe(*authorization))
        out_ += "Proxy-Authorization: " + *authorization + "\r\n";
    out_ += "\r\n";
}

void ProxyHandshake::sent(std::size_t count)
{
    // Clamped so that sent_ cannot run past out_.
    sent_ = std::min(out_.size(), sent_ + count);
}

std::size_t ProxyHandshake::wanted() const
{
    // Each step is a question and then an answer, so nothing is read until the current message has
    // gone out.
    if (!pending().empty())
        return 0;
    switch (phase_) {
    case Phase::Greeting: return 2 - std::min<std::size_t>(2, in_.size());
    case Phase::Connecting: {
        // The first 5 bytes reach the byte that gives a name's length, after which the full size
        // is known. Asking for exactly the rest keeps the tunnel's first bytes out of in_.
        const std::size_t total = in_.size() < 5 ? 5 : replyLength();
        return total > in_.size() ? total - in_.size() : 0;
    }
    // The head's length is unknown beforehand, so this may read past it; connectReceived checks
    // for that.
    case Phase::ConnectHead: return kMaxConnectReply - std::min(kMaxConnectReply, in_.size());
    case Phase::Done: return 0;
    }
    return 0;
}

// Version, reply, reserved, address type, the address, the port.
std::size_t ProxyHandshake::replyLength() const
{
    // Needs at least 5 bytes in in_. IPv4 takes 4 + 4 + 2 = 10, IPv6 4 + 16 + 2 = 22, and a name 4
    // + 1 + n + 2, so 18 for one of 11 characters. The casts keep lengths above 127 from turning
    // negative.
    const auto type = static_cast<std::uint8_t>(in_[3]);
    return type == 1 ? 10 : type == 4 ? 22 : 7 + static_cast<std::uint8_t>(in_[4]);
}

ProxyHandshake::Result ProxyHandshake::fail(long code, std::string_view description)
{
    // Done makes wanted answer 0, so a failed exchange asks for no more bytes.
    phase_ = Phase::Done;
    error_ = fd::Error::withDescription(kind_ == Kind::SOCKS ? kHTTPSOCKSErrorDomain : kHTTPStreamErrorDomain, code,
                                        description);
    return Result::Failed;
}

ProxyHandshake::Result ProxyHandshake::received(const std::uint8_t* bytes, std::size_t count)
{
    if (phase_ == Phase::Done)
        return fail(kind_ == Kind::SOCKS ? 0 : kHTTPParseFailure, "the proxy sent more than its reply");
    in_.append(reinterpret_cast<const char*>(bytes), count);
    return kind_ == Kind::SOCKS ? socksReceived() : connectReceived();
}

ProxyHandshake::Result ProxyHandshake::socksReceived()
{
    if (phase_ == Phase::Greeting) {
        if (in_.size() < 2)
            return Result::NeedMore;
        if (in_.size() > 2 || in_[0] != 5 || in_[1] != 0)
            return fail(0, "the SOCKS proxy wants an authentication this program does not offer");
        // The next reply is parsed from index 0, so the greeting's answer must go.
        in_.clear();
        phase_ = Phase::Connecting;
        // Connect, by IPv4 or IPv6 address or by name.
        out_ = std::string("\x05\x01\x00", 3);
        in6_addr v6;
        in_addr v4;
        // Address literals are tried before names. inet_pton writes network byte order, so the
        // bytes are copied as they are.
        if (::inet_pton(AF_INET, host_.c_str(), &v4) == 1) {
            out_ += '\x01';
            out_.append(reinterpret_cast<const char*>(&v4), 4);
        } else if (::inet_pton(AF_INET6, host_.c_str(), &v6) == 1) {
            out_ += '\x04';
            out_.append(reinterpret_cast<const char*>(&v6), 16);
        } else {
            // The length travels in a single byte, hence 255.
            if (host_.empty() || host_.size() > 255)
                return fail(0, "the host name is too long for a SOCKS proxy");
            out_ += '\x03';
            out_ += static_cast<char>(host_.size());
            out_ += host_;
        }
        // High byte first: port 8080 goes out as 0x1f 0x90.
        out_ += static_cast<char>((port_ >> 8) & 0xff);
        out_ += static_cast<char>(port_ & 0xff);
        // The old count belonged to the greeting; out_ now holds a new message, none of it sent.
        sent_ = 0;
        return Result::NeedMore;
    }
    if (in_.size() < 2)
        return Result::NeedMore;
    if (in_[0] != 5)
        return fail(0, "the SOCKS proxy's reply is no SOCKS 5 reply");
    // Judged from two bytes, so a proxy that closes after a short refusal still yields its reply
    // code.
    if (in_[1] != 0) {
        const long code = static_cast<std::uint8_t>(in_[1]);
        return fail(code, "the SOCKS proxy could not connect (reply " + std::to_string(code) + ")");
    }
    // replyLength reads the fifth byte, so it must be there first.
    if (in_.size() < 5)
        return Result::NeedMore;
    if (in_[3] != 1 && in_[3] != 3 && in_[3] != 4)
        return fail(0, "the SOCKS proxy's reply names no known address type");
    const std::size_t total = replyLength();
    if (in_.size() < total)
        return Result::NeedMore;
    if (in_.size() > total)
        return fail(0, "the proxy sent more than its reply");
    phase_ = Phase::Done;
    return Result::Done;
}

ProxyHandshake::Result ProxyHandshake::connectReceived()
{
    const auto end = in_.find("\r\n\r\n");
    // The limit applies to heads still lacking their end.
    if (end == std::string::npos) {
        if (in_.size() >= kMaxConnectReply)
            return fail(kHTTPParseFailure, "the proxy's reply head is too long");
        return Result::NeedMore;
    }
    // "HTTP/1.x NNN ..."
    if (in_.size() < 12 || in_.compare(0, 7, "HTTP/1.") != 0 || in_[8] != ' ')
        return fail(kHTTPParseFailure, "the proxy's reply is no HTTP/1.x reply");
    // The size check above covers this index. The first digit alone decides the outcome.
    const char digit = in_[9];
    if (digit < '1' || digit > '5')
        return fail(kHTTPParseFailure, "the proxy's reply has no status");
    phase_ = Phase::Done;
    // Refused comes before the check for extra bytes, since a refusal may bring a body with it.
    if (digit != '2')
        return Result::Refused;
    // After success nothing may follow the empty line: "HTTP/1.1 200 OK" puts end at 15, so 19
    // bytes pass and 20 fail.
    if (in_.size() > end + 4)
        return fail(kHTTPParseFailure, "the proxy sent bytes after opening the tunnel");
    return Result::Done;
}

} // namespace tov::net::detail
