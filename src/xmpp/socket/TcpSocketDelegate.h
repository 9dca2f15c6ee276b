// What a TcpSocket tells its delegate, always asynchronously on the delegate
// queue. Every message is optional: the defaults do nothing.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "xmpp/socket/TcpData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class TcpSocket;

class TcpSocketDelegate {
public:
    virtual ~TcpSocketDelegate() = default;

    // Listening: the queue for the socket of a new connection (none: a new
    // serial queue), then the new socket itself.
    virtual fd::Ref<dispatch::Queue> newSocketQueueForConnectionFromAddress(const TcpBytes& address,
                                                                            const fd::Ref<TcpSocket>& socket);
    virtual void socketDidAcceptNewSocket(const fd::Ref<TcpSocket>& socket, const fd::Ref<TcpSocket>& newSocket);

    virtual void socketDidConnectToHost(const fd::Ref<TcpSocket>& socket, const std::string& host, std::uint16_t port);
    virtual void socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData& data, long tag);
    virtual void socketDidReadPartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t partialLength, long tag);
    virtual void socketDidWriteDataWithTag(const fd::Ref<TcpSocket>& socket, long tag);
    virtual void socketDidWritePartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t partialLength,
                                                   long tag);
    // A read or write timed out: more seconds to wait, or nothing (also the
    // default) to let it fail. `elapsed` is the time-out so far.
    virtual std::optional<double> socketShouldTimeoutReadWithTag(const fd::Ref<TcpSocket>& socket, long tag,
                                                                 double elapsed, std::size_t bytesDone);
    virtual std::optional<double> socketShouldTimeoutWriteWithTag(const fd::Ref<TcpSocket>& socket, long tag,
                                                                  double elapsed, std::size_t bytesDone);
    // The peer closed its side; the socket stays open for writing (half-duplex allowed).
    virtual void socketDidCloseReadStream(const fd::Ref<TcpSocket>& socket);
    // Closed; no error for an orderly close.
    virtual void socketDidDisconnect(const fd::Ref<TcpSocket>& socket, const std::optional<fd::Error>& error);
    virtual void socketDidSecure(const fd::Ref<TcpSocket>& socket);
};

} // namespace tov
