// Plays a WAVE file held in memory on the process's sound device. Runs on
// the main thread. Only the program's own format (8 kHz mono 16-bit PCM) is
// played; anything else fails to make a player.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "media/AudioFormat.h"

#include <string_view>

namespace tov::media {

class AudioDevice;
class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    // Every sample was played (`ok`), or the device gave up.
    virtual void audioPlayerDidFinishPlaying(AudioPlayer&, bool /*ok*/) {}
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer&, const fd::Error&) {}
};

class AudioPlayer : public fd::Object {
public:
    // An error when the bytes are not a WAVE file of the program's format.
    static fd::ErrorOr<fd::Ref<AudioPlayer>> makeWithData(std::string_view wave);
    explicit AudioPlayer(Samples samples) : samples_(std::move(samples)) {}
    ~AudioPlayer() override;

    void setDelegate(fd::Weak<AudioPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool prepareToPlay() { return true; }
    // Starts playing; false when the device refuses.
    bool play();
    void stop();
    bool isPlaying() const { return playing_; }
    void setVolume(float volume) { volume_ = volume; }
    float volume() const { return volume_; }
    double duration() const { return durationOf(samples_.size()); }

    std::string className() const override { return "AudioPlayer"; }

private:
    Samples samples_;
    fd::Weak<AudioPlayerDelegate> delegate_;
    fd::Ref<AudioDevice> device_;
    float volume_ = 1.0f;
    bool playing_ = false;
};

} // namespace tov::media
