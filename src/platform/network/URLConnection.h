// URL loading over HTTP and HTTPS: asynchronous loads whose completion runs on
// an operation queue, and synchronous loads on the caller's thread. All loads
// share one network thread.
//
// Every reply counts as loaded, whatever its status; errors are transport
// failures in kURLErrorDomain (URLError.h). Redirects are followed (at most
// 16, HTTP and HTTPS only). Responses in gzip or deflate are decoded.
// Certificates are always verified against the system's authorities and any
// added to TrustStore. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy); loopback addresses never go through one.
//
// Not done here: no delegate events (progress, authentication challenges),
// no URL cache, no cookie store, no credential storage.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "network/HTTPURLResponse.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tov::dispatch {
class OperationQueue;
}

namespace tov::net {

namespace detail {
class Transfer;
}

struct URLReply {
    fd::Ref<HTTPURLResponse> response;
    std::vector<std::uint8_t> data;
};

using URLCompletion = std::function<void(const fd::ErrorOr<URLReply>&)>;

class URLConnection : public fd::Object {
public:
    // Starts the load; `handler` runs once, on `queue`, with the reply or the error.
    static fd::Ref<URLConnection> sendAsynchronousRequest(const URLRequest& request,
                                                          const fd::Ref<dispatch::OperationQueue>& queue,
                                                          URLCompletion handler);
    // Loads on the caller's thread, which waits until the reply is complete or the load fails.
    static fd::ErrorOr<URLReply> sendSynchronousRequest(const URLRequest& request);

    // Closes the connections kept open for reuse, unless a load is running
    // (a peer that stops otherwise waits for them to go idle).
    static void closeIdleConnections();

    explicit URLConnection(fd::Ref<detail::Transfer> transfer);
    // Ends the load; unless it completed already, its handler receives
    // URLErrorCode::Cancelled.
    void cancel();

private:
    fd::Ref<detail::Transfer> transfer_;
};

} // namespace tov::net
