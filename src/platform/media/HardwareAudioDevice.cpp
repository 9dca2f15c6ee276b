// Capture and playback on the sound hardware.
#include "media/HardwareAudioDevice.h"

#include "dispatch/Main.h"
#include "dispatch/Timer.h"
#include "foundation/Log.h"

#include <mutex>
#include <optional>

namespace tov::media {

struct HardwareAudioDevice::State {
    std::unique_ptr<AudioHardware> hardware;
    std::mutex mutex;
    CaptureHandler capture;
    bool playbackOpen = false;
    std::shared_ptr<dispatch::Timer> drainTimer;
    // Set once the machine showed it has no sound device: nothing is opened again.
    std::optional<fd::Error> noDevice;
};

namespace {

// Remembers that there is no sound device and says so, once.
fd::Error noSoundDevice(HardwareAudioDevice::State& state, fd::Error error)
{
    fd::logWarning("sound: there is no sound device (%s); sounds are not played", error.localizedDescription().c_str());
    state.noDevice = error;
    return error;
}

// Closed once its sound has played: an open device's audio thread wakes many
// times a second for as long as the device stays open.
void closePlayback(HardwareAudioDevice::State& state)
{
    if (state.playbackOpen)
        state.hardware->closePlayback();
    state.playbackOpen = false;
}

} // namespace

HardwareAudioDevice::HardwareAudioDevice(std::unique_ptr<AudioHardware> hardware) : state_(std::make_shared<State>())
{
    state_->hardware = std::move(hardware);
}

HardwareAudioDevice::~HardwareAudioDevice()
{
    stopCapture();
    stopPlayback();
}

fd::ErrorOr<void> HardwareAudioDevice::startCapture(CaptureHandler handler)
{
    stopCapture();
    if (state_->noDevice)
        return *state_->noDevice;
    {
        std::lock_guard lock(state_->mutex);
        state_->capture = std::move(handler);
    }
    std::weak_ptr<State> weak = state_;
    return state_->hardware->openCapture([weak](std::span<const std::int16_t> captured) {
        dispatch::performOnMain([weak, samples = Samples(captured.begin(), captured.end())] {
            auto state = weak.lock();
            if (!state)
                return;
            AudioDevice::CaptureHandler handler;
            {
                std::lock_guard lock(state->mutex);
                handler = state->capture;
            }
            if (handler)
                handler(samples);
        });
    });
}

void HardwareAudioDevice::stopCapture()
{
    state_->hardware->closeCapture();
    std::lock_guard lock(state_->mutex);
    state_->capture = nullptr;
}

fd::ErrorOr<void> HardwareAudioDevice::startPlayback(Samples samples, PlaybackFinished finished)
{
    stopPlayback();
    if (state_->noDevice)
        return *state_->noDevice;
    if (!state_->playbackOpen) {
        if (auto opened = state_->hardware->openPlayback(); !opened)
            return noSoundDevice(*state_, opened.error());
        state_->playbackOpen = true;
    }
    TOV_TRY(state_->hardware->play(samples));
    std::weak_ptr<State> weak = state_;
    state_->drainTimer = dispatch::Timer::scheduled(0.05, dispatch::Repeats::Yes,
                                                    [weak, finished = std::move(finished)](dispatch::Timer& timer) {
                                                        auto state = weak.lock();
                                                        if (!state || state->hardware->queued() > 0)
                                                            return;
                                                        auto done = finished; // invalidating drops this handler
                                                        timer.invalidate();
                                                        state->drainTimer.reset();
                                                        closePlayback(*state);
                                                        if (done)
                                                            done(true);
                                                    });
    return {};
}

void HardwareAudioDevice::stopPlayback()
{
    if (state_->drainTimer)
        state_->drainTimer->invalidate();
    state_->drainTimer.reset();
    closePlayback(*state_);
}

} // namespace tov::media
