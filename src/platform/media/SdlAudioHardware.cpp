// SDL2 audio for capture and playback.
#include "media/SdlAudioHardware.h"

#include "dispatch/Main.h"
#include "dispatch/SignalStack.h"
#include "media/AudioFormat.h"
#include "media/CafFile.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <string>
#include <string_view>

namespace tov::media {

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

SDL_AudioSpec programSpec()
{
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(kSampleRate);
    spec.format = AUDIO_S16SYS;
    spec.channels = kChannels;
    spec.samples = kSamplesPerFrame;
    return spec;
}

// SDL keeps its error text in memory of the calling thread, freed only
// when an SDL thread ends: the device's queue calls from pool threads, so
// each of its calls lets go of it before it returns.
struct SdlThreadData {
    SdlThreadData() = default;
    SdlThreadData(const SdlThreadData&) = delete;
    SdlThreadData& operator=(const SdlThreadData&) = delete;
    ~SdlThreadData() { SDL_TLSCleanup(); }
};

} // namespace

SdlAudioHardware::~SdlAudioHardware()
{
    closeCapture();
    closePlayback();
}

fd::ErrorOr<void> SdlAudioHardware::startSystem()
{
    TOV_ASSERT_MAIN();
    silenceAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return sdlError("SDL audio");
    return {};
}

void SdlAudioHardware::stopSystem()
{
    TOV_ASSERT_MAIN();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

fd::ErrorOr<void> SdlAudioHardware::openPlayback()
{
    const SdlThreadData thread;
    if (playbackDevice_)
        return {};
    SDL_AudioSpec want = programSpec();
    SDL_AudioSpec have{};
    playbackDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!playbackDevice_)
        return sdlError("open playback device");
    return {};
}

void SdlAudioHardware::closePlayback()
{
    if (playbackDevice_) {
        const SdlThreadData thread;
        SDL_CloseAudioDevice(playbackDevice_);
    }
    playbackDevice_ = 0;
}

fd::ErrorOr<void> SdlAudioHardware::play(std::span<const std::int16_t> samples)
{
    const SdlThreadData thread;
    SDL_ClearQueuedAudio(playbackDevice_);
    if (SDL_QueueAudio(playbackDevice_, samples.data(), static_cast<Uint32>(samples.size_bytes())) != 0)
        return sdlError("queue audio");
    SDL_PauseAudioDevice(playbackDevice_, 0);
    return {};
}

void SdlAudioHardware::stop()
{
    const SdlThreadData thread;
    if (playbackDevice_)
        SDL_ClearQueuedAudio(playbackDevice_);
}

std::size_t SdlAudioHardware::queued()
{
    const SdlThreadData thread;
    return playbackDevice_ ? SDL_GetQueuedAudioSize(playbackDevice_) / sizeof(std::int16_t) : 0;
}

void SdlAudioHardware::deliver(void* self, std::uint8_t* stream, int length)
{
    // SDL's audio thread.
    dispatch::detail::ensureThreadSignalStack();
    const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
    static_cast<SdlAudioHardware*>(self)->captured_(
        std::span(samples, static_cast<std::size_t>(length) / sizeof(std::int16_t)));
}

fd::ErrorOr<void> SdlAudioHardware::openCapture(Captured captured)
{
    const SdlThreadData thread;
    closeCapture();
    captured_ = std::move(captured);
    SDL_AudioSpec want = programSpec();
    // SDL calls it until the device is closed, which closeCapture() does before this object goes.
    want.callback = deliver;
    want.userdata = this;
    SDL_AudioSpec have{};
    captureDevice_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (!captureDevice_)
        return sdlError("open capture device");
    SDL_PauseAudioDevice(captureDevice_, 0);
    return {};
}

void SdlAudioHardware::closeCapture()
{
    if (captureDevice_) {
        const SdlThreadData thread;
        SDL_CloseAudioDevice(captureDevice_);
    }
    captureDevice_ = 0;
    captured_ = nullptr;
}

} // namespace tov::media
