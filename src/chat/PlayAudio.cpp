// Voice playback: cache, conversion, player.
#include "chat/PlayAudio.h"

#include "chat/VoiceConversion.h"
#include "media/AudioSession.h"
#include "storage/QMFileCache.h"

namespace tov {

PlayAudio::PlayAudio()
{
    auto& session = media::AudioSession::shared();
    session.setCategory(media::AudioCategory::PlayAndRecord);
    session.overrideOutputToSpeaker(true);
}

PlayAudio::~PlayAudio()
{
    if (avPlayer_)
        avPlayer_->stop();
}

void PlayAudio::play(std::string_view key, std::function<void(bool)> ready)
{
    fd::Value cached = QMFileCache::shareCache()->getDataFromCache(key);
    if (cached.isData()) {
        if (ready)
            ready(true);
        auto bytes = cached.bytes();
        play(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return;
    }
    download(key, std::move(ready));
}

void PlayAudio::play(std::string_view amr)
{
    if (avPlayer_)
        avPlayer_->stop();
    avPlayer_.reset();
    playStatu_ = true;
    auto wave = decodeAmrToWave(amr);
    if (wave) {
        if (auto made = media::AudioPlayer::makeWithData(*wave))
            avPlayer_ = *made;
    }
    if (!avPlayer_) {
        sendStatus(1);
        return;
    }
    avPlayer_->setDelegate(std::static_pointer_cast<PlayAudio>(shared_from_this()));
    avPlayer_->prepareToPlay();
    avPlayer_->setVolume(1.0f);
    sendStatus(avPlayer_->play() ? 0 : 1);
}

void PlayAudio::stopPlay()
{
    if (!avPlayer_)
        return;
    avPlayer_->stop();
    sendStatus(1);
}

void PlayAudio::sendStatus(int status)
{
    if (status == 1)
        playStatu_ = false;
    if (auto delegate = delegate_.lock(); delegate && delegate->respondsToPlayStatus())
        delegate->PlayStatus(status);
    if (status != 0 && avPlayer_)
        avPlayer_->stop();
}

std::optional<std::string> PlayAudio::decodeAmr(std::string_view amr)
{
    return decodeAmrToWave(amr);
}

double PlayAudio::getAudioTime(std::string_view amr)
{
    auto wave = decodeAmrToWave(amr);
    if (!wave)
        return 0;
    auto player = media::AudioPlayer::makeWithData(*wave);
    return player ? (*player)->duration() : 0;
}

void PlayAudio::audioPlayerDidFinishPlaying(media::AudioPlayer&, bool)
{
    sendStatus(1);
}

void PlayAudio::audioPlayerDecodeErrorDidOccur(media::AudioPlayer&, const fd::Error&)
{
    sendStatus(2);
}

void PlayAudio::download(std::string_view, std::function<void(bool)> ready)
{
    // Downloading arrives with the stream request library; until then a
    // voice that is not cached cannot be played.
    if (ready)
        ready(false);
}

} // namespace tov
