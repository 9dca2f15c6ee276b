// The process's sound device over sound hardware (SDL2 audio in the program).
// Opening, closing and queueing can block (the hardware starts and joins its
// own thread), so every hardware call runs on the device's own serial queue
// and the main thread only hands work over. A playback device stays open
// while sounds come close together and is closed once it has been quiet for
// kQuietSeconds: an idle program keeps no audio thread awake. Captured
// samples and the end of a playback reach their handlers on the main thread.
//
// The hardware's system (SDL's audio, whose start and stop change counts the
// window's video shares, unguarded) is started and stopped on the main
// thread only, once each: started by the first playback or capture asked
// for, before the queue is handed it (a program that plays nothing never
// starts it), and stopped by close() once the queue has closed the hardware
// for good. Nothing waits on the main thread from the queue.
//
// A device that cannot be opened is known only once the queue has tried: the
// first playback then ends unplayed, and later ones fail at once; a capture
// device that does not open delivers nothing and says so in the log. A
// system that does not start counts as a device that does not open.
#pragma once

#include "media/AudioDevice.h"
#include "media/AudioHardware.h"

#include <memory>

namespace tov::media {

class HardwareAudioDevice : public AudioDevice {
public:
    // How long a playback device stays open after its last sound.
    static constexpr double kQuietSeconds = 1.0;

    explicit HardwareAudioDevice(std::unique_ptr<AudioHardware> hardware);
    ~HardwareAudioDevice() override;

    fd::ErrorOr<void> startCapture(CaptureHandler handler) override;
    void stopCapture() override;
    fd::ErrorOr<void> startPlayback(Samples samples, PlaybackFinished finished) override;
    void stopPlayback() override;
    // Closes the hardware now and waits for it, then stops its system: the
    // program's end, while the device's queue still runs (the device's end
    // does it too). Nothing is played or captured after it. Main thread.
    void close();

    // What the device's queue shares with the main thread.
    struct State;

private:
    void startSystem();

    std::shared_ptr<State> state_;
};

} // namespace tov::media
