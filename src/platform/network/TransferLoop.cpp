#include "network/TransferLoop.h"

#include "dispatch/Clock.h"
#include "dispatch/Immortal.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "network/HTTPReadStream.h"
#include "network/NetworkThread.h"
#include "network/Transfer.h"

namespace tov::net::detail {

TransferLoop& TransferLoop::shared()
{
    static dispatch::detail::Immortal<TransferLoop> loop;
    return loop.get();
}

void TransferLoop::start(const std::shared_ptr<Transfer>& transfer)
{
    transfer->noteActivity();
    networkLoop()->perform([transfer] { transfer->begin(); });
    const double timeout = transfer->request().timeoutInterval();
    if (timeout > 0 && timeout < dispatch::kForever)
        watchTimeout(transfer, timeout);
}

void TransferLoop::abort(const std::shared_ptr<Transfer>& transfer, URLErrorCode code)
{
    if (!transfer)
        return;
    networkLoop()->perform([transfer, code] { transfer->fail(urlError(code, transfer->request().url())); });
}

void TransferLoop::closeIdleConnections()
{
    networkLoop()->perform(
        [this] {
            for (auto& [key, stream] : kept_)
                stream->close();
            kept_.clear();
            HTTPReadStream::closeIdleConnections();
        },
        dispatch::Wait::Yes);
}

void TransferLoop::keep(const std::string& key, fd::Ref<HTTPReadStream> stream)
{
    fd::Ref<HTTPReadStream>& slot = kept_[key];
    if (slot)
        slot->close();
    slot = std::move(stream);
}

// The time-out runs on the program clock, so a test's virtual clock drives it;
// it fires when the transfer has been idle for the whole interval. The check
// runs on the network thread, with the transfer's own steps.
void TransferLoop::watchTimeout(const std::shared_ptr<Transfer>& transfer, double delay)
{
    std::weak_ptr<Transfer> weak = transfer;
    dispatch::Queue::global()->after(delay, [this, weak] {
        auto t = weak.lock();
        if (!t || t->isFinished())
            return;
        networkLoop()->perform([this, t] {
            if (t->isFinished())
                return;
            const double timeout = t->request().timeoutInterval();
            const double idle = dispatch::Clock::now() - t->lastActivity();
            if (idle >= timeout) {
                t->fail(urlError(URLErrorCode::TimedOut, t->request().url()));
                return;
            }
            watchTimeout(t, timeout - idle);
        });
    });
}

} // namespace tov::net::detail
