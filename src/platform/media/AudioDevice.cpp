// The process's sound device.
#include "media/AudioDevice.h"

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
    if (!device)
        device = std::make_shared<HardwareAudioDevice>(std::make_unique<SdlAudioHardware>());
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
