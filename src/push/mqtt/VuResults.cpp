// Result blocks and notifications of the push client.
#include "push/mqtt/VuResults.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/Thread.h"
#include "foundation/NotificationCenter.h"
#include "push/mqtt/VuLog.h"

namespace tov {

// Delivers results and notifications, on the main thread where asked. With VuAsync::Yes the block
// is queued and the caller goes on; with No the caller waits, so the main thread must not be
// waiting for that caller. On the main thread No runs the block directly, since a sync onto its
// own queue would deadlock. The VuCall functions build a VuError and call the block at once, while
// the VuAsync ones queue that same call.
void VuRunOnMainQueue(VuAsync async, std::function<void()> block)
{
    if (!block)
        return;
    if (async == VuAsync::Yes) {
        dispatch::performOnMain(std::move(block));
        return;
    }
    if (dispatch::Thread::isMainThread()) {
        block();
        return;
    }
    dispatch::Queue::main()->sync(block);
}

void VuPostNotification(std::string_view name, const fd::Value& object)
{
    VuLog(4, "post notification %s with userinfo %s", std::string(name).c_str(), object.description().c_str());
    fd::NotificationCenter::defaultCenter().post(name, object);
}

void VuPostNotificationName(std::string_view name)
{
    VuPostNotification(name, fd::Value());
}

// An error object is made for success too, with code 0, so blocks can read the code without a null
// check. A msgId of 0 means no request, and the user info then stays nil.
fd::Ref<VuError> VuMakeError(long code, std::optional<std::string> desc, std::uint64_t msgId)
{
    fd::Value userInfo;
    if (msgId != 0)
        userInfo = fd::Value::dictionary({{VU_MESSAGE_ID, fd::Value(msgId)}});
    return VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, code, std::move(userInfo), std::move(desc));
}

void VuCallSuccBlock(const VuSuccBlock& block, long code, std::optional<std::string> desc, std::uint64_t msgId)
{
    // Success is derived from the code alone; a description doesn't affect it.
    if (block)
        block(code == 0, VuMakeError(code, std::move(desc), msgId));
}

void VuCallObjectBlock(const VuObjectBlock& block, const fd::Value& object, long code,
                       std::optional<std::string> desc, std::uint64_t msgId)
{
    if (block)
        block(object, VuMakeError(code, std::move(desc), msgId));
}

void VuCallArrayBlock(const VuArrayBlock& block, const fd::Value& array, long code, std::optional<std::string> desc,
                      std::uint64_t msgId)
{
    // Array and object blocks are the same type, so the call is passed straight on.
    VuCallObjectBlock(block, array, code, std::move(desc), msgId);
}

void VuCallListBlock(const VuListBlock& block, const fd::Value& array, std::uint32_t count, long code,
                     std::optional<std::string> desc, std::uint64_t msgId)
{
    if (block)
        block(array, count, VuMakeError(code, std::move(desc), msgId));
}

void VuAsyncSuccBlock(const VuSuccBlock& block, long code, std::optional<std::string> desc, std::uint64_t msgId)
{
    // An empty block queues nothing. The lambda captures by value because block is a reference
    // that may be gone when the main thread runs it.
    if (block)
        VuRunOnMainQueue(VuAsync::Yes, [=] { VuCallSuccBlock(block, code, desc, msgId); });
}

void VuAsyncObjectBlock(const VuObjectBlock& block, const fd::Value& object, long code,
                        std::optional<std::string> desc, std::uint64_t msgId)
{
    if (block)
        VuRunOnMainQueue(VuAsync::Yes, [=] { VuCallObjectBlock(block, object, code, desc, msgId); });
}

void VuAsyncArrayBlock(const VuArrayBlock& block, const fd::Value& array, long code,
                       std::optional<std::string> desc, std::uint64_t msgId)
{
    VuAsyncObjectBlock(block, array, code, std::move(desc), msgId);
}

void VuAsyncListBlock(const VuListBlock& block, const fd::Value& array, std::uint32_t count, long code,
                      std::optional<std::string> desc, std::uint64_t msgId)
{
    if (block)
        VuRunOnMainQueue(VuAsync::Yes, [=] { VuCallListBlock(block, array, count, code, desc, msgId); });
}

std::string VuHexStringFromData(std::span<const std::uint8_t> data)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // The high four bits come first, so 0xA5 gives "a5"; empty data gives an empty string.
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

} // namespace tov
