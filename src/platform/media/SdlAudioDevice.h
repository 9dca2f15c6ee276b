// The program's sound device over SDL2 audio: one capture and one playback
// device, opened when used at 8 kHz mono 16-bit. SDL's audio thread hands
// captured samples to the main queue; the end of a playback is found by a
// main-loop timer that watches SDL's queue run empty, and closes the device
// (an idle program keeps no audio thread awake).
#pragma once

#include "media/AudioDevice.h"

#include <cstdint>
#include <memory>

namespace tov::media {

class SdlAudioDevice : public AudioDevice, public std::enable_shared_from_this<SdlAudioDevice> {
public:
    SdlAudioDevice();
    ~SdlAudioDevice() override;

    fd::ErrorOr<void> startCapture(CaptureHandler handler) override;
    void stopCapture() override;
    fd::ErrorOr<void> startPlayback(Samples samples, PlaybackFinished finished) override;
    void stopPlayback() override;

    // What SDL's audio thread shares with the device.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tov::media
