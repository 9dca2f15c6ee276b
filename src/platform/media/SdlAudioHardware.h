// The program's sound hardware over SDL2 audio: one capture and one playback
// device at 8 kHz mono 16-bit. HardwareAudioDevice starts and stops SDL's
// audio on the main thread; every other call may block (SDL starts a
// device's thread on opening and joins it on closing), so it makes them off
// the main thread.
#pragma once

#include "media/AudioHardware.h"

#include <cstdint>

namespace tov::media {

class SdlAudioHardware : public AudioHardware {
public:
    SdlAudioHardware() = default;
    ~SdlAudioHardware() override;
    SdlAudioHardware(const SdlAudioHardware&) = delete;
    SdlAudioHardware& operator=(const SdlAudioHardware&) = delete;

    fd::ErrorOr<void> startSystem() override;
    void stopSystem() override;
    fd::ErrorOr<void> openPlayback() override;
    void closePlayback() override;
    fd::ErrorOr<void> play(std::span<const std::int16_t> samples) override;
    void stop() override;
    std::size_t queued() override;

    fd::ErrorOr<void> openCapture(Captured captured) override;
    void closeCapture() override;

private:
    static void deliver(void* self, std::uint8_t* stream, int length);

    Captured captured_;
    std::uint32_t playbackDevice_ = 0;
    std::uint32_t captureDevice_ = 0;
};

} // namespace tov::media
