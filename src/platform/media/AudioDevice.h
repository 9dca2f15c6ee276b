// The sound hardware as the recorder and player see it: capture delivers
// 8 kHz mono 16-bit samples, playback takes them. One device serves the
// process; the program uses SDL2 audio, tests install a FileAudioDevice.
// Every handler runs on the main thread.
//
// Not done here: no mixing of two playbacks (a new one replaces the old), no
// device choice, no format other than the program's own.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "media/AudioFormat.h"

#include <functional>
#include <span>

namespace tov::media {

class AudioDevice {
public:
    using CaptureHandler = std::function<void(std::span<const std::int16_t>)>;
    // `played` is false when the device could not play the samples.
    using PlaybackFinished = std::function<void(bool played)>;

    virtual ~AudioDevice() = default;

    virtual fd::ErrorOr<void> startCapture(CaptureHandler handler) = 0;
    virtual void stopCapture() = 0;
    // Plays the samples; `finished` runs once they have all been played, or
    // once the device found it cannot play them (not when stopPlayback() or a
    // new playback cuts them short).
    virtual fd::ErrorOr<void> startPlayback(Samples samples, PlaybackFinished finished) = 0;
    virtual void stopPlayback() = 0;

    // The process's device: the one installed, else SDL2 audio made on first use.
    static fd::Ref<AudioDevice> shared();
    // Installs a device (nullptr goes back to the default); answers the old one.
    static fd::Ref<AudioDevice> setShared(fd::Ref<AudioDevice> device);
};

} // namespace tov::media
