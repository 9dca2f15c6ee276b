// The process's sound device over sound hardware (SDL2 audio in the program).
// Captured samples are handed to the main thread; the end of a playback is
// found by a main-loop timer that watches the hardware's queue run empty, and
// closes the device (an idle program keeps no audio thread awake).
#pragma once

#include "media/AudioDevice.h"
#include "media/AudioHardware.h"

#include <memory>

namespace tov::media {

class HardwareAudioDevice : public AudioDevice {
public:
    explicit HardwareAudioDevice(std::unique_ptr<AudioHardware> hardware);
    ~HardwareAudioDevice() override;

    fd::ErrorOr<void> startCapture(CaptureHandler handler) override;
    void stopCapture() override;
    fd::ErrorOr<void> startPlayback(Samples samples, PlaybackFinished finished) override;
    void stopPlayback() override;

    // What the hardware's threads share with the device.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tov::media
