// The upload centre that nothing uses.
#include "chat/VORTalkUploadCenter.h"

#include "chat/VORTalkData.h"
#include "dispatch/Once.h"

namespace tov {

// Hands out one lazily built, process-wide instance; the once flag lets only the first call
// construct it, and later calls return the same reference.
fd::Ref<VORTalkUploadCenter> VORTalkUploadCenter::shareCenter()
{
    static dispatch::OnceFlag once;
    static fd::Ref<VORTalkUploadCenter> shared;
    dispatch::once(once, [] { shared = fd::make<VORTalkUploadCenter>(); });
    return shared;
}

void VORTalkUploadCenter::sendMessage(const fd::Ref<VORTalkData>& message, std::function<void(bool)>)
{
    // Guards the dereference of the message below.
    if (!message)
        return;
    [[maybe_unused]] std::uint32_t type = message->type;
}

} // namespace tov
