// An HTTP read stream: sends one request (head, then a body from memory or
// from an input stream) over its own or a kept connection and reads the
// response, whose head is offered once complete and whose body is read like
// any input stream, with the framing removed.
//
// The stream works only while scheduled on a run loop, in that loop's thread
// and mode; unscheduled, it leaves the socket alone, so a paused download
// holds the sender back. Its client hears of bytes available (2), an error
// (8) and the end (16).
//
// With a persistent connection asked for and a stream id set, a connection
// that ends its response cleanly is kept; a later stream with the same
// endpoint, TLS settings and id takes it when it opens. The kept connection
// belongs to the stream that kept it until then: closing that stream closes
// it. A kept connection found closed by the server before it is taken is not
// used. One that fails before any reply comes back (the server gave up on it
// meanwhile) gives the error kHTTPConnectionLostOnReuse, on which a caller
// may try again on a new connection.
//
// Through a proxy (setProxy), an http request goes to an HTTP proxy with
// its absolute URL; an https one goes through the proxy's tunnel (CONNECT),
// or through a SOCKS 5 proxy. "Proxy-Authorization" of the request goes to
// an HTTP proxy only: with the forwarded head, or with the CONNECT. A
// CONNECT answered other than 2xx (a 407) is read as the response; a kept
// connection then stays with the proxy for the next CONNECT of the same
// endpoint and settings (NTLM answers on the connection it was challenged on).
//
// Not done here: no pipelining, no authentication; the stream adds "Host"
// to the request's fields and nothing else (no "Content-Length": the caller
// sets it for a body).
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Stream.h"
#include "network/HTTPStreamSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::fd {
class InputStream;
}

namespace tov::dispatch {
class RunLoop;
}

namespace tov::net {

class HTTPMessage;

namespace detail {
struct HTTPConnection;
class HTTPReadStreamMachine;
}

// Errors of the stream besides the POSIX ones (refused, reset, broken pipe)
// and the TLS ones (NSOSStatusErrorDomain, -9800 to -9818).
inline constexpr const char* kHTTPStreamErrorDomain = "kCFErrorDomainCFNetwork";
// A kept connection was closed before any reply to this request.
inline constexpr long kHTTPConnectionLostOnReuse = -1005;
// The connection ended in the middle of a response.
inline constexpr long kHTTPConnectionLost = 302;
// The response is no HTTP/1.x response, or breaks its own framing.
inline constexpr long kHTTPParseFailure = 303;
// The URL names no host, or no http or https scheme.
inline constexpr long kHTTPBadURL = 305;
// Domain of host-name look-up failures (codes of getaddrinfo).
inline constexpr const char* kHTTPNetDBErrorDomain = "kCFStreamErrorDomainNetDB";

// The stream property that names the connection group ("StreamHTTPStreamID").
inline constexpr const char* kHTTPStreamIDProperty = "StreamHTTPStreamID";

class HTTPReadStream : public fd::Object {
public:
    using Client = std::function<void(HTTPReadStream& stream, fd::StreamEvent event)>;

    // A request without a body, or with the body in memory.
    static fd::Ref<HTTPReadStream> make(fd::Ref<HTTPMessage> request,
                                        std::shared_ptr<const std::vector<std::uint8_t>> body = nullptr);
    // A request whose body is read from the stream as it is sent (opened here when not yet open).
    static fd::Ref<HTTPReadStream> makeWithBodyStream(fd::Ref<HTTPMessage> request, fd::Ref<fd::InputStream> body);

    HTTPReadStream(fd::Ref<HTTPMessage> request, std::shared_ptr<const std::vector<std::uint8_t>> body,
                   fd::Ref<fd::InputStream> bodyStream);
    ~HTTPReadStream() override;

    // ---- Settings, before open() -------------------------------------------
    void setShouldAttemptPersistentConnection(bool attempt);
    bool shouldAttemptPersistentConnection() const;
    // The connection group (kHTTPStreamIDProperty); nullopt for none.
    void setStreamID(std::optional<long> id);
    std::optional<long> streamID() const;
    // For https URLs; the peer name defaults to the URL's host.
    void setTLSSettings(HTTPStreamTLSSettings settings);
    // A numeric address to connect to in place of the URL's host (whose name
    // the head and the certificate check keep); ignored through a proxy.
    void setConnectAddress(std::string address);
    // The proxy the connection goes through; none for a direct one.
    void setProxy(std::optional<HTTPStreamProxy> proxy);
    const std::optional<HTTPStreamProxy>& proxy() const;

    // ---- Events -----------------------------------------------------------------
    // `events` is a mask of fd::StreamEvent values; an empty client removes it.
    void setClient(std::uint32_t events, Client client);
    void schedule(const fd::Ref<dispatch::RunLoop>& loop, std::string mode);
    void unschedule();
    bool isScheduled() const;

    // ---- Use ----------------------------------------------------------------------
    void open();
    // Gives the connection up (a kept one still owned is closed).
    void close();
    fd::StreamStatus streamStatus() const;
    const std::optional<fd::Error>& streamError() const;
    // The response head once complete, else null.
    fd::Ref<HTTPMessage> responseHeader() const;
    // Body bytes (framing removed): the count, 0 when none are ready or at the
    // end, -1 on an error (streamError() tells which; no event follows).
    long read(std::uint8_t* buffer, std::size_t maxLength);
    bool hasBytesAvailable() const;
    // Request body bytes handed to the connection so far.
    std::uint64_t requestBytesWritten() const;
    // Told the new total each time body bytes are handed over, from within
    // the stream's own step: it must not close or reschedule the stream.
    void setSendProgress(std::function<void(std::uint64_t total)> progress);
    // Whether the stream took a kept connection.
    bool reusedConnection() const;

    // Closes every kept connection that no stream has taken.
    static void closeIdleConnections();
    // Kept connections waiting to be taken.
    static std::size_t idleConnectionCount();

private:
    std::unique_ptr<detail::HTTPReadStreamMachine> machine_;
};

} // namespace tov::net
