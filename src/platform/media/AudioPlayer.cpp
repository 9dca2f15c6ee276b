// WAVE playback on the sound device.
#include "media/AudioPlayer.h"

#include "media/AudioDevice.h"
#include "media/CafFile.h"
#include "media/WaveFile.h"

#include <algorithm>
#include <cmath>

namespace tov::media {

// Turns WAVE bytes into samples and plays a copy of them on the shared device. playing_ links the
// calls: play() sets it once the device accepts, and stop() or the finish handler clears it.
fd::ErrorOr<fd::Ref<AudioPlayer>> AudioPlayer::makeWithData(std::string_view bytes)
{
    auto wave = readWave(bytes);
    if (!wave)
        return wave.error();
    if (!wave->isProgramFormat())
        return fd::Error::withDescription(kMediaErrorDomain, 5, "only 8 kHz mono 16-bit PCM plays");
    return std::make_shared<AudioPlayer>(samplesFromLE16(wave->data));
}

AudioPlayer::~AudioPlayer()
{
    if (playing_ && device_)
        device_->stopPlayback();
}

bool AudioPlayer::play()
{
    if (playing_)
        return true;
    Samples out = samples_;
    // Volume is applied to the copy, so a change during playback counts from the next play().
    // Clamping turns 30000 at volume 2 into 32767 instead of letting it wrap.
    if (volume_ != 1.0f) {
        for (auto& s : out)
            s = static_cast<std::int16_t>(std::clamp(std::lround(s * volume_), -32768L, 32767L));
    }
    device_ = AudioDevice::shared();
    // A weak reference keeps the handler from holding the player alive.
    fd::Weak<AudioPlayer> weak = std::static_pointer_cast<AudioPlayer>(shared_from_this());
    auto started = device_->startPlayback(std::move(out), [weak](bool played) {
        auto self = weak.lock();
        if (!self || !self->playing_)
            return;
        self->playing_ = false;
        if (auto delegate = self->delegate_.lock())
            delegate->audioPlayerDidFinishPlaying(*self, played);
    });
    if (!started)
        return false;
    playing_ = true;
    return true;
}

void AudioPlayer::stop()
{
    if (!playing_)
        return;
    // Cleared first, so a finish handler arriving late does not reach the delegate.
    playing_ = false;
    device_->stopPlayback();
}

} // namespace tov::media
