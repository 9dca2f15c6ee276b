// Asynchronous and synchronous loads over the shared network thread.
#include "network/URLConnection.h"

#include "network/URLConnectionDelegate.h"

#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "network/NetworkThread.h"
#include "network/Transfer.h"
#include "network/TransferLoop.h"

#include <atomic>
#include <optional>

namespace tov::net {

namespace {

// Runs each request as a Transfer on the shared TransferLoop and hands back its result in one of
// two ways. An asynchronous load passes it to a handler queued on the caller's operation queue; a
// synchronous one blocks the caller until the result is in. This counter follows only the
// asynchronous loads, from before the transfer starts until the handler has returned.
std::atomic<int> asynchronousLoads{0};

} // namespace

int URLConnection::asynchronousLoadsInFlight()
{
    return asynchronousLoads.load(std::memory_order_acquire);
}

fd::Ref<URLConnection> URLConnection::sendAsynchronousRequest(const URLRequest& request,
                                                              const fd::Ref<dispatch::OperationQueue>& queue,
                                                              URLCompletion handler)
{
    // Counted before the start, so a load that completes at once cannot take the count below zero.
    asynchronousLoads.fetch_add(1, std::memory_order_acq_rel);
    auto transfer = std::make_shared<detail::Transfer>(
        request, [queue, handler = std::move(handler)](fd::ErrorOr<URLReply> result) {
            if (!handler) {
                asynchronousLoads.fetch_sub(1, std::memory_order_acq_rel);
                return;
            }
            queue->addOperation([handler, result = std::move(result)] {
                handler(result);
                asynchronousLoads.fetch_sub(1, std::memory_order_acq_rel);
            });
        });
    detail::TransferLoop::shared().start(transfer);
    return std::make_shared<URLConnection>(std::move(transfer));
}

fd::ErrorOr<URLReply> URLConnection::sendSynchronousRequest(const URLRequest& request)
{
    auto done = dispatch::Semaphore::make(0);
    std::optional<fd::ErrorOr<URLReply>> outcome;
    // Capturing outcome by reference holds because this function does not return before it is
    // filled; the signal follows the emplace so that the waiter finds a value.
    auto transfer = std::make_shared<detail::Transfer>(request, [&outcome, done](fd::ErrorOr<URLReply> result) {
        outcome.emplace(std::move(result));
        done->signal();
    });
    detail::TransferLoop::shared().start(transfer);
    // On the network thread itself the load needs this thread's loop: run it here.
    if (const auto& loop = networkLoop(); loop->isCurrent()) {
        // Waiting on the semaphore here would block the loop that has to finish the transfer. One
        // turn may serve other work, so outcome is tested again.
        while (!outcome)
            loop->runMode(dispatch::kDefaultMode, dispatch::kForever);
        return std::move(*outcome);
    }
    done->wait();
    return std::move(*outcome);
}

void URLConnection::closeIdleConnections()
{
    detail::TransferLoop::shared().closeIdleConnections();
}

} // namespace tov::net
