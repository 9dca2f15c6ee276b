// SDL2 audio for capture and playback.
#include "media/SdlAudioDevice.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/SignalStack.h"
#include "dispatch/Timer.h"
#include "foundation/Log.h"
#include "media/CafFile.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace tov::media {

struct SdlAudioDevice::State {
    std::mutex mutex;
    CaptureHandler capture;
    SDL_AudioDeviceID captureDevice = 0;
    SDL_AudioDeviceID playbackDevice = 0;
    std::shared_ptr<dispatch::Timer> drainTimer;
    bool audioInitialised = false;
    // Set once the machine showed it has no sound device: nothing is opened again.
    std::optional<fd::Error> noDevice;
};

namespace {

fd::Error sdlError(std::string_view what)
{
    return fd::Error::withDescription(kMediaErrorDomain, 4, std::string(what) + ": " + SDL_GetError());
}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The sound library under SDL writes its own lines to standard error at each
// device it fails to open; the failure reaches us through SDL anyway.
void silenceAlsa()
{
    void* alsa = dlopen("libasound.so.2", RTLD_NOW);
    if (!alsa)
        return;
    using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(quietAlsa);
    // Kept loaded: SDL's own loading of it shares the handler.
}

// Initialises SDL audio once; the error when there is no sound system.
fd::ErrorOr<void> initAudio(SdlAudioDevice::State& state)
{
    if (state.audioInitialised)
        return {};
    silenceAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return sdlError("SDL audio");
    state.audioInitialised = true;
    return {};
}

// Remembers that there is no sound device and says so, once.
fd::Error noSoundDevice(SdlAudioDevice::State& state, fd::Error error)
{
    fd::logWarning("sound: there is no sound device (%s); sounds are not played", error.localizedDescription().c_str());
    state.noDevice = error;
    return error;
}

// Closed once its sound has played: an open device's audio thread wakes many
// times a second for as long as the device stays open.
void closePlayback(SdlAudioDevice::State& state)
{
    if (state.playbackDevice)
        SDL_CloseAudioDevice(state.playbackDevice);
    state.playbackDevice = 0;
}

SDL_AudioSpec programSpec()
{
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(kSampleRate);
    spec.format = AUDIO_S16SYS;
    spec.channels = kChannels;
    spec.samples = kSamplesPerFrame;
    return spec;
}

void sdlCaptureCallback(void* user, Uint8* stream, int length)
{
    // Runs on SDL's audio thread: copy, then hand over to the main thread.
    dispatch::detail::ensureThreadSignalStack();
    auto* weak = static_cast<std::weak_ptr<SdlAudioDevice::State>*>(user);
    Samples samples(static_cast<std::size_t>(length) / 2);
    std::memcpy(samples.data(), stream, samples.size() * 2);
    dispatch::performOnMain([weak = *weak, samples = std::move(samples)] {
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
}

} // namespace

SdlAudioDevice::SdlAudioDevice() : state_(std::make_shared<State>()) {}

SdlAudioDevice::~SdlAudioDevice()
{
    stopCapture();
    stopPlayback();
    if (state_->audioInitialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

fd::ErrorOr<void> SdlAudioDevice::startCapture(CaptureHandler handler)
{
    stopCapture();
    if (state_->noDevice)
        return *state_->noDevice;
    if (auto ready = initAudio(*state_); !ready)
        return noSoundDevice(*state_, ready.error());
    {
        std::lock_guard lock(state_->mutex);
        state_->capture = std::move(handler);
    }
    // The callback's context lives as long as the process; SDL may call it
    // until the device is closed.
    static std::weak_ptr<State> context;
    context = state_;
    SDL_AudioSpec want = programSpec();
    want.callback = sdlCaptureCallback;
    want.userdata = &context;
    SDL_AudioSpec have{};
    state_->captureDevice = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (!state_->captureDevice)
        return sdlError("open capture device");
    SDL_PauseAudioDevice(state_->captureDevice, 0);
    return {};
}

void SdlAudioDevice::stopCapture()
{
    if (state_->captureDevice)
        SDL_CloseAudioDevice(state_->captureDevice);
    state_->captureDevice = 0;
    std::lock_guard lock(state_->mutex);
    state_->capture = nullptr;
}

fd::ErrorOr<void> SdlAudioDevice::startPlayback(Samples samples, PlaybackFinished finished)
{
    stopPlayback();
    if (state_->noDevice)
        return *state_->noDevice;
    if (auto ready = initAudio(*state_); !ready)
        return noSoundDevice(*state_, ready.error());
    if (!state_->playbackDevice) {
        SDL_AudioSpec want = programSpec();
        SDL_AudioSpec have{};
        state_->playbackDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!state_->playbackDevice)
            return noSoundDevice(*state_, sdlError("open playback device"));
    }
    if (SDL_QueueAudio(state_->playbackDevice, samples.data(), static_cast<Uint32>(samples.size() * 2)) != 0)
        return sdlError("queue audio");
    SDL_PauseAudioDevice(state_->playbackDevice, 0);
    std::weak_ptr<State> weak = state_;
    state_->drainTimer = dispatch::Timer::scheduled(0.05, dispatch::Repeats::Yes,
                                                    [weak, finished = std::move(finished)](dispatch::Timer& timer) {
        auto state = weak.lock();
        if (!state || SDL_GetQueuedAudioSize(state->playbackDevice) > 0)
            return;
        auto done = finished; // invalidating drops this handler
        timer.invalidate();
        state->drainTimer.reset();
        closePlayback(*state);
        if (done)
            done();
    });
    return {};
}

void SdlAudioDevice::stopPlayback()
{
    if (state_->drainTimer)
        state_->drainTimer->invalidate();
    state_->drainTimer.reset();
    closePlayback(*state_);
}

} // namespace tov::media
