// The installed presenter, a recorder by default.
#include "core/hud/HUDPresenter.h"

#include "core/hud/HUDRecorder.h"

#include <mutex>

namespace tov {

namespace {

// Keeps the one process-wide presenter and its mutex as function-local statics, built on first
// use, so callers need no initialisation order.
std::mutex& presenterMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<HUDPresenter>& installed()
{
    static std::shared_ptr<HUDPresenter> presenter;
    return presenter;
}

} // namespace

std::shared_ptr<HUDPresenter> HUDPresenter::current()
{
    std::lock_guard lock(presenterMutex());
    // Filled under the lock, so racing first callers share one recorder; installing null brings a
    // new one here.
    if (!installed())
        installed() = std::make_shared<HUDRecorder>();
    return installed();
}

void HUDPresenter::install(std::shared_ptr<HUDPresenter> presenter)
{
    std::lock_guard lock(presenterMutex());
    installed() = std::move(presenter);
}

} // namespace tov
