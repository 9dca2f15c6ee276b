// New chat messages, a batch a main-loop turn.
#include "screens/chat/NewMessageBatches.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Main.h"
#include "foundation/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tov {

namespace {

// Gathers the new messages announced before the main loop gets to them and hands them over as one
// batch. The notification handler filters and stores each message under the mutex; the main-loop
// call takes the whole list and runs the subscriber's function outside the lock.
struct PendingMessages {
    std::mutex mutex;
    std::vector<fd::Ref<VORTalkData>> messages;
};

} // namespace

fd::Subscription subscribeNewMessageBatches(NewMessageFilter accept, NewMessageBatch take)
{
    auto pending = std::make_shared<PendingMessages>();
    auto handler = std::make_shared<const NewMessageBatch>(std::move(take));
    return fd::NotificationCenter::defaultCenter().subscribe(
        kVORTalkNewMenssageNotification, fd::Value(),
        [pending, handler, accept = std::move(accept)](const fd::Notification& n) {
            auto message = n.object.objectAs<VORTalkData>();
            if (!message || (accept && !accept(*message)))
                return;
            {
                std::lock_guard lock(pending->mutex);
                pending->messages.push_back(std::move(message));
                // A size of 1 means the list was empty and no call is waiting. Of three quick
                // messages, the first queues the call and the others return here.
                if (pending->messages.size() > 1)
                    return; // the batch's call is queued already
            }
            dispatch::performOnMain([pending, handler] {
                std::vector<fd::Ref<VORTalkData>> batch;
                {
                    std::lock_guard lock(pending->mutex);
                    // Leaves the list empty, so the next message queues a new call.
                    batch.swap(pending->messages);
                }
                (*handler)(std::move(batch));
            });
        });
}

} // namespace tov
