// A TCP connection as a pair of streams, the input side and the output side,
// scheduled on a run loop whose thread receives their events: open completed,
// bytes available, space available, error, end.
//
// Events are edges, never a level-triggered spin:
// - space available comes once when the connection is open and once after
//   each write, as soon as the socket can take more (a partly written TLS
//   record is sent first);
// - bytes available comes when bytes arrive, and again after a read that
//   left bytes unread; a delegate that reads nothing hears of them again only
//   when more arrive;
// - the end comes once all received bytes were read.
// With TLS the certificate is checked against the system's authorities and
// TrustStore's and against the peer name given (checking is never switched off).
//
// Not done here: both streams of a pair are scheduled on one run loop; a host
// name is resolved with the system resolver, blocking the caller of open();
// there are no properties, no proxies, no half-closing.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tov::dispatch {
class RunLoop;
}

namespace tov::net {

enum class SocketStreamEvent : std::uint32_t {
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    HasSpaceAvailable = 4,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

enum class SocketStreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

class SocketStream : public fd::Object {
public:
    using Delegate = std::function<void(SocketStreamEvent)>;

    virtual void open() = 0;
    // Stops events; the socket closes once both streams of the pair are closed.
    virtual void close() = 0;
    virtual void setDelegate(Delegate delegate) = 0;
    // Events go to `loop` while it runs in `mode`.
    virtual void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string_view mode) = 0;
    virtual void unschedule() = 0;
    virtual SocketStreamStatus streamStatus() const = 0;
    // Why the stream is in SocketStreamStatus::Error.
    virtual std::optional<fd::Error> streamError() const = 0;
};

class SocketInputStream : public SocketStream {
public:
    // The count read (at most `length`), 0 when nothing is buffered or at the
    // end, -1 on an error or when the stream is not open.
    virtual long read(std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool hasBytesAvailable() const = 0;
};

class SocketOutputStream : public SocketStream {
public:
    // The count taken (possibly fewer than `length`, 0 when the socket is
    // full), -1 on an error or when the stream is not open. Never raises SIGPIPE.
    virtual long write(const std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool hasSpaceAvailable() const = 0;
};

struct SocketTlsSettings {
    // The name the certificate must carry (a host name or a dotted address).
    std::string peerName;
};

struct SocketStreamPair {
    fd::Ref<SocketInputStream> input;
    fd::Ref<SocketOutputStream> output;

    // A pair that connects to `host` (a dotted IPv4 address or a name) and
    // `port` when the first of its streams opens.
    static SocketStreamPair toHost(std::string host, std::uint16_t port,
                                   std::optional<SocketTlsSettings> tls = std::nullopt);
};

} // namespace tov::net
