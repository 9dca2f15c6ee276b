// Capture and playback on the sound hardware, from the device's own queue.
#include "media/HardwareAudioDevice.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "media/CafFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tov::media {

namespace {

// A playback's end is looked for no more often than the hardware moves samples.
constexpr double kShortestDrainWait = 0.02;

} // namespace

struct HardwareAudioDevice::State : std::enable_shared_from_this<State> {
    // The queue's alone, as are the two flags, but for the hardware's system,
    // which the main thread starts before it hands over the first work and
    // stops once the queue has closed the hardware for good.
    std::unique_ptr<AudioHardware> hardware;
    bool playbackOpen = false;
    bool captureOpen = false;
    const fd::Ref<dispatch::Queue> queue = dispatch::Queue::serial("tov.media.device");
    // The playback and the capture now wanted, counted up by the main thread:
    // work for an older one is dropped, on the queue and on the main thread.
    std::atomic<std::uint64_t> playback = 0;
    std::atomic<std::uint64_t> capture = 0;
    // The main thread's alone.
    CaptureHandler captureHandler;
    enum class System { Unstarted, Started, Failed, Ended } system = System::Unstarted;
    // Why the system did not start: set by the main thread before the queue
    // is handed the work that reads it.
    std::optional<fd::Error> unstarted;

    // Why the machine has no sound device, once it has shown that it has none.
    std::optional<fd::Error> missing() const
    {
        std::lock_guard lock(mutex);
        return noDevice;
    }

    void play(std::uint64_t id, const Samples& samples, PlaybackFinished finished);
    fd::ErrorOr<void> openPlayback();
    void watch(std::uint64_t id, PlaybackFinished finished, double wait);
    void ended(std::uint64_t id, PlaybackFinished finished, bool played);
    void closeWhenQuiet(std::uint64_t id);
    void closePlayback();
    void openCapture(std::uint64_t id);
    void closeCapture();
    // On the queue: closes the hardware and lets it go; nothing opens again.
    void retire();

private:
    mutable std::mutex mutex;
    // Set once: nothing is opened again.
    std::optional<fd::Error> noDevice;
};

void HardwareAudioDevice::State::play(std::uint64_t id, const Samples& samples, PlaybackFinished finished)
{
    if (id != playback)
        return;
    if (!openPlayback()) {
        ended(id, std::move(finished), false);
        return;
    }
    if (auto started = hardware->play(samples); !started) {
        fd::logWarning("sound: %s", started.error().localizedDescription().c_str());
        ended(id, std::move(finished), false);
        closeWhenQuiet(id);
        return;
    }
    watch(id, std::move(finished), durationOf(samples.size()));
}

fd::ErrorOr<void> HardwareAudioDevice::State::openPlayback()
{
    if (playbackOpen)
        return {};
    if (auto known = missing())
        return *known;
    auto opened = unstarted ? fd::ErrorOr<void>(*unstarted) : hardware->openPlayback();
    if (!opened) {
        const fd::Error& error = opened.error();
        fd::logWarning("sound: there is no sound device (%s); sounds are not played",
                       error.localizedDescription().c_str());
        std::lock_guard lock(mutex);
        noDevice = error;
        return error;
    }
    playbackOpen = true;
    return {};
}

// Looks again once what is still queued should have played.
void HardwareAudioDevice::State::watch(std::uint64_t id, PlaybackFinished finished, double wait)
{
    queue->after(wait, [self = shared_from_this(), id, finished = std::move(finished)]() mutable {
        if (id != self->playback)
            return;
        if (const std::size_t left = self->hardware->queued(); left > 0) {
            self->watch(id, std::move(finished), std::max(durationOf(left), kShortestDrainWait));
            return;
        }
        self->ended(id, std::move(finished), true);
        self->closeWhenQuiet(id);
    });
}

void HardwareAudioDevice::State::ended(std::uint64_t id, PlaybackFinished finished, bool played)
{
    dispatch::performOnMain([self = shared_from_this(), id, finished = std::move(finished), played] {
        if (id == self->playback && finished)
            finished(played);
    });
}

// An open device's audio thread wakes many times a second for as long as the
// device stays open; sounds close together share one opening.
void HardwareAudioDevice::State::closeWhenQuiet(std::uint64_t id)
{
    queue->after(kQuietSeconds, [self = shared_from_this(), id] {
        if (id == self->playback)
            self->closePlayback();
    });
}

void HardwareAudioDevice::State::closePlayback()
{
    if (playbackOpen)
        hardware->closePlayback();
    playbackOpen = false;
}

void HardwareAudioDevice::State::openCapture(std::uint64_t id)
{
    if (id != capture || missing())
        return;
    closeCapture();
    if (unstarted) {
        fd::logWarning("sound: the microphone did not open (%s)", unstarted->localizedDescription().c_str());
        return;
    }
    std::weak_ptr<State> weak = shared_from_this();
    auto opened = hardware->openCapture([weak, id](std::span<const std::int16_t> captured) {
        dispatch::performOnMain([weak, id, samples = Samples(captured.begin(), captured.end())] {
            auto state = weak.lock();
            if (!state || id != state->capture || !state->captureHandler)
                return;
            // A copy: the handler may stop the capture, which lets go of it.
            const CaptureHandler handler = state->captureHandler;
            handler(samples);
        });
    });
    if (!opened) {
        fd::logWarning("sound: the microphone did not open (%s)", opened.error().localizedDescription().c_str());
        return;
    }
    captureOpen = true;
}

void HardwareAudioDevice::State::closeCapture()
{
    if (captureOpen)
        hardware->closeCapture();
    captureOpen = false;
}

void HardwareAudioDevice::State::retire()
{
    closePlayback();
    closeCapture();
    std::lock_guard lock(mutex);
    if (!noDevice)
        noDevice = fd::Error::withDescription(kMediaErrorDomain, 6, "the sound device is closed");
}

HardwareAudioDevice::HardwareAudioDevice(std::unique_ptr<AudioHardware> hardware) : state_(std::make_shared<State>())
{
    state_->hardware = std::move(hardware);
}

HardwareAudioDevice::~HardwareAudioDevice()
{
    close();
}

void HardwareAudioDevice::startSystem()
{
    TOV_ASSERT_MAIN();
    if (state_->system != State::System::Unstarted)
        return;
    auto started = state_->hardware->startSystem();
    state_->system = started ? State::System::Started : State::System::Failed;
    if (!started)
        state_->unstarted = started.error();
}

void HardwareAudioDevice::close()
{
    TOV_ASSERT_MAIN();
    if (state_->system == State::System::Ended)
        return;
    ++state_->playback;
    ++state_->capture;
    state_->captureHandler = nullptr;
    state_->queue->sync([state = state_] { state->retire(); });
    // The queue has closed the hardware for good: nothing of it runs on the system from now on.
    if (state_->system == State::System::Started)
        state_->hardware->stopSystem();
    state_->system = State::System::Ended;
}

fd::ErrorOr<void> HardwareAudioDevice::startCapture(CaptureHandler handler)
{
    if (auto known = state_->missing())
        return *known;
    startSystem();
    const std::uint64_t id = ++state_->capture;
    state_->captureHandler = std::move(handler);
    state_->queue->async([state = state_, id] { state->openCapture(id); });
    return {};
}

void HardwareAudioDevice::stopCapture()
{
    ++state_->capture;
    state_->captureHandler = nullptr;
    state_->queue->async([state = state_] { state->closeCapture(); });
}

fd::ErrorOr<void> HardwareAudioDevice::startPlayback(Samples samples, PlaybackFinished finished)
{
    if (auto known = state_->missing())
        return *known;
    startSystem();
    const std::uint64_t id = ++state_->playback;
    state_->queue->async([state = state_, id, samples = std::move(samples), finished = std::move(finished)] {
        state->play(id, samples, finished);
    });
    return {};
}

void HardwareAudioDevice::stopPlayback()
{
    const std::uint64_t id = ++state_->playback;
    state_->queue->async([state = state_, id] {
        if (id != state->playback || !state->playbackOpen)
            return;
        state->hardware->stop();
        state->closeWhenQuiet(id);
    });
}

} // namespace tov::media
