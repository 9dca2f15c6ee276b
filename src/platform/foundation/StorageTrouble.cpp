// The storage trouble reports: one told per kind and handler.
#include "foundation/StorageTrouble.h"

#include "foundation/Error.h"
#include "foundation/FileUtil.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tov::fd {

namespace {

// Turns error codes into a few kinds of trouble and passes each kind to the installed handler at
// most once per installation. An error goes through storageTroubleOf and storageTroubleOfErrno,
// and a kind that comes out goes on to reportStorageTrouble. That tests a bit in the shared state,
// first without the lock and again under it, then calls a copy of the handler.
struct TroubleState {
    std::mutex mutex;
    StorageTroubleHandler handler;
    // Bit per StorageTrouble: told to the installed handler already.
    std::atomic<unsigned> told{0};
};

TroubleState& troubleState()
{
    // Never destroyed: the saver's thread may report while the process ends.
    static TroubleState* state = new TroubleState;
    return *state;
}

unsigned troubleBit(StorageTrouble trouble)
{
    return 1u << static_cast<unsigned>(trouble);
}

} // namespace

std::optional<StorageTrouble> storageTroubleOfErrno(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return StorageTrouble::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return StorageTrouble::NotWritable;
    default:
        return std::nullopt;
    }
}

std::optional<StorageTrouble> storageTroubleOf(const Error& error)
{
    if (error.domain() != kPOSIXErrorDomain)
        return std::nullopt;
    return storageTroubleOfErrno(static_cast<int>(error.code()));
}

void setStorageTroubleHandler(StorageTroubleHandler handler)
{
    TroubleState& state = troubleState();
    std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
    // Cleared under the lock that guards the handler change, so a new handler hears again of kinds
    // the old one was told.
    state.told.store(0);
}

void reportStorageTrouble(StorageTrouble trouble)
{
    TroubleState& state = troubleState();
    const unsigned bit = troubleBit(trouble);
    if (state.told.load(std::memory_order_acquire) & bit)
        return;
    StorageTroubleHandler handler;
    {
        std::lock_guard lock(state.mutex);
        // The handler is tested first, so a report made while none is installed leaves the bit
        // clear for a later one.
        if (!state.handler || (state.told.fetch_or(bit) & bit))
            return;
        handler = state.handler;
    }
    // With the lock released, the handler may itself report or install another without deadlock.
    handler(trouble);
}

void reportStorageError(const Error& error)
{
    if (std::optional<StorageTrouble> trouble = storageTroubleOf(error))
        reportStorageTrouble(*trouble);
}

} // namespace tov::fd
