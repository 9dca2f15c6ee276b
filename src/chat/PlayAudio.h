// The voice player of the chat: finds a voice file in the file cache (or
// downloads it), converts the AMR file to WAVE and plays it, reporting
// 0 (started), 1 (finished, stopped or did not start) and 2 (a decode error)
// to its delegate. Main thread only; one voice at a time.
#pragma once

#include "foundation/Object.h"
#include "media/AudioPlayer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class StreamHTTPRequest;

// Hosts ("host" or "host:port", comma-separated) voice files may be fetched
// from; unset, the API server's host.
inline constexpr const char* kChatFileHostsSetting = "chat.fileHosts";

class PlayAudioDelegate {
public:
    virtual ~PlayAudioDelegate() = default;
    // Whether PlayStatus is answered (the player asks before each call).
    virtual bool respondsToPlayStatus() const { return true; }
    virtual void PlayStatus(int /*status*/) {}
};

class PlayAudio : public fd::Object, public media::AudioPlayerDelegate {
public:
    PlayAudio();
    ~PlayAudio() override;

    void setDelegate(fd::Weak<PlayAudioDelegate> delegate) { delegate_ = std::move(delegate); }
    // Plays the file cached under the key, else downloads the key as a URL
    // first (on the shared download queue, giving up after 5 s without an
    // answer); `ready` says whether there is something to play.
    void play(std::string_view key, std::function<void(bool)> ready);
    // Plays an AMR file.
    void play(std::string_view amr);
    void stopPlay();
    void sendStatus(int status);
    // The WAVE file of an AMR file (see decodeAmrToWave).
    std::optional<std::string> decodeAmr(std::string_view amr);
    // Seconds of playable audio in an AMR file; 0 when it does not play.
    static double getAudioTime(std::string_view amr);
    // Whether a voice URL may be fetched: http(s), no user part, and a host
    // (with its port when the setting names one) the settings allow.
    static bool isFetchableURL(std::string_view url);

    bool playStatu() const { return playStatu_; }
    bool playMode() const { return playMode_; }
    void setPlayMode(bool mode) { playMode_ = mode; }
    const fd::Ref<media::AudioPlayer>& avPlayer() const { return avPlayer_; }

    void audioPlayerDidFinishPlaying(media::AudioPlayer&, bool ok) override;
    void audioPlayerDecodeErrorDidOccur(media::AudioPlayer&, const fd::Error&) override;

    std::string className() const override { return "PlayAudio"; }

private:
    void download(std::string_view url, std::function<void(bool)> ready);
    // One hop of a download; redirects are followed here so that each hop
    // is checked against the allowed hosts.
    void fetch(const std::string& url, const std::string& key, std::shared_ptr<std::function<void(bool)>> ready,
               int hops);

    fd::Ref<media::AudioPlayer> avPlayer_;
    fd::Ref<StreamHTTPRequest> download_;
    fd::Weak<PlayAudioDelegate> delegate_;
    bool playStatu_ = false;
    bool playMode_ = false;
};

} // namespace tov
