/*
 * Runs the public calls as closures on the network thread's run loop, so transfers begin and fail
 * there and the map of kept streams needs no lock. The closures of start() and abort() capture a
 * shared pointer, which holds the transfer alive until they have run. keep() must already be on
 * that thread; it fills the map that closeIdleConnections() empties.
 */
#include "network/TransferLoop.h"

#include "dispatch/Clock.h"
#include "dispatch/Immortal.h"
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
    networkLoop()->perform([transfer] {
        // An interval of 0, or of kForever, arms no check; 60 asks for the first after 60 seconds.
        const double timeout = transfer->request().timeoutInterval();
        if (timeout > 0 && timeout < dispatch::kForever)
            transfer->watchTimeout(timeout);
        transfer->begin();
    });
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
    // Null when operator[] has just made the slot for a new key.
    if (slot)
        slot->close();
    slot = std::move(stream);
}

} // namespace tov::net::detail
