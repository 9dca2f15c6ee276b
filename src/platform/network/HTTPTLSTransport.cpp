// The TLS transport of the HTTP read stream: the one place that joins the
// stream to the TLS session, so the session can change without touching it.
#include "network/HTTPTransport.h"

namespace tov::net::detail {

fd::ErrorOr<std::unique_ptr<Transport>> makeTLSTransport(fd::UniqueFd, const HTTPStreamTLSSettings&)
{
    return fd::Error::withDescription("NSOSStatusErrorDomain", -9800, "TLS is not available");
}

} // namespace tov::net::detail
