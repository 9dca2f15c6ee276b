// The process's sound device.
#include "media/AudioDevice.h"

#include "dispatch/Shutdown.h"
#include "media/HardwareAudioDevice.h"
#include "media/SdlAudioHardware.h"

#include <mutex>

namespace tov::media {

namespace {

std::mutex& deviceMutex()
{
    static std::mutex m;
    return m;
}

fd::Ref<AudioDevice>& installedDevice()
{
    static fd::Ref<AudioDevice> device;
    return device;
}

} // namespace

fd::Ref<AudioDevice> AudioDevice::shared()
{
    std::lock_guard lock(deviceMutex());
    auto& device = installedDevice();
    if (device)
        return device;
    auto made = std::make_shared<HardwareAudioDevice>(std::make_unique<SdlAudioHardware>());
    device = made;
    // Closed while its queue still runs: left to the static objects' end,
    // its close would be dropped with the queue's work, and SDL's with it.
    dispatch::atShutdown([weak = std::weak_ptr<HardwareAudioDevice>(made)] {
        if (auto device = weak.lock())
            device->close();
    });
    return device;
}

fd::Ref<AudioDevice> AudioDevice::setShared(fd::Ref<AudioDevice> device)
{
    std::lock_guard lock(deviceMutex());
    auto old = std::move(installedDevice());
    installedDevice() = std::move(device);
    return old;
}

} // namespace tov::media
