// The delegate's optional messages do nothing by default.
#include "xmpp/socket/TcpSocketDelegate.h"

namespace tov {

// Gives each delegate message a body that does nothing, so a subclass overrides just the ones it
// needs. The three that return a value answer with an empty one, leaving the choice to the socket;
// no state is kept between calls.
fd::Ref<dispatch::Queue> TcpSocketDelegate::newSocketQueueForConnectionFromAddress(const TcpBytes&,
                                                                                   const fd::Ref<TcpSocket>&)
{
    return nullptr;
}

// Takes no reference of its own to the new socket, so an override that wants the connection must
// keep one.
void TcpSocketDelegate::socketDidAcceptNewSocket(const fd::Ref<TcpSocket>&, const fd::Ref<TcpSocket>&) {}

void TcpSocketDelegate::socketDidConnectToHost(const fd::Ref<TcpSocket>&, const std::string&, std::uint16_t) {}

// Drops the bytes and queues no further read; an override that wants more data has to request it.
void TcpSocketDelegate::socketDidReadData(const fd::Ref<TcpSocket>&, const TcpData&, long) {}

void TcpSocketDelegate::socketDidReadPartialDataOfLength(const fd::Ref<TcpSocket>&, std::size_t, long) {}

void TcpSocketDelegate::socketDidWriteDataWithTag(const fd::Ref<TcpSocket>&, long) {}

void TcpSocketDelegate::socketDidWritePartialDataOfLength(const fd::Ref<TcpSocket>&, std::size_t, long) {}

std::optional<double> TcpSocketDelegate::socketShouldTimeoutReadWithTag(const fd::Ref<TcpSocket>&, long, double,
                                                                        std::size_t)
{
    // An empty optional, unlike 0.0, carries no number of seconds at all.
    return std::nullopt;
}

std::optional<double> TcpSocketDelegate::socketShouldTimeoutWriteWithTag(const fd::Ref<TcpSocket>&, long, double,
                                                                         std::size_t)
{
    return std::nullopt;
}

// Does not call disconnect(), so ending the write side is left to other code.
void TcpSocketDelegate::socketDidCloseReadStream(const fd::Ref<TcpSocket>&) {}

void TcpSocketDelegate::socketDidDisconnect(const fd::Ref<TcpSocket>&, const std::optional<fd::Error>&) {}

void TcpSocketDelegate::socketDidSecure(const fd::Ref<TcpSocket>&) {}

} // namespace tov
