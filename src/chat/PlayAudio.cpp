// Voice playback: cache, conversion, player.
#include "chat/PlayAudio.h"

#include "chat/VoiceConversion.h"
#include "core/api/ApiHost.h"
#include "core/threading/NSOperationQueueGlobal.h"
#include "foundation/Settings.h"
#include "foundation/URL.h"
#include "http/stream/StreamHTTPRequest.h"
#include "media/AudioSession.h"
#include "storage/QMFileCache.h"

#include <algorithm>
#include <cctype>

namespace tov {

// Plays one AMR voice at a time, from the file cache or after a download. A cached key is decoded
// to WAVE and played at once; a missing one is fetched hop by hop, stored under the key first
// asked for, and then played the same way. avPlayer_ holds the current player and download_ the
// current request, and a new voice or download replaces the old one. Outcomes reach the delegate
// through sendStatus. The object must be held by a shared pointer before it plays or downloads,
// since both use shared_from_this.
PlayAudio::PlayAudio()
{
    auto& session = media::AudioSession::shared();
    session.setCategory(media::AudioCategory::PlayAndRecord);
    session.overrideOutputToSpeaker(true);
}

PlayAudio::~PlayAudio()
{
    if (download_)
        download_->clearDelegatesAndCancel();
    if (avPlayer_)
        avPlayer_->stop();
}

void PlayAudio::play(std::string_view key, std::function<void(bool)> ready)
{
    fd::Value cached = QMFileCache::shareCache()->getDataFromCache(key);
    if (cached.isData()) {
        // True means only that bytes are at hand. Whether they decode and start is told afterwards
        // through PlayStatus.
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
    // Dropped before decoding, so that a failed decode leaves no earlier player behind and the
    // null check below reports status 1.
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

// Status 1 clears the playing flag before the delegate is told, so a delegate that reads
// playStatu() in the call sees false.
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

// Decodes the whole file and asks a throwaway player for its duration, so the voice now playing is
// not disturbed.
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

namespace play_audio_detail {

std::string lowered(std::string_view text)
{
    std::string out(text);
    // The character is taken as unsigned because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 could become.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace play_audio_detail

bool PlayAudio::isFetchableURL(std::string_view text)
{
    using play_audio_detail::lowered;
    auto url = fd::URL::parse(text);
    if (!url || url->host().empty() || !url->user().empty() || url->password())
        return false;
    const std::string scheme = lowered(url->scheme());
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string host = lowered(url->host());
    // Ports are compared as text, so an entry has to write its port in plain decimal, without
    // leading zeros.
    const std::string port = std::to_string(url->effectivePort());
    std::string allowed = fd::Settings::shared().string(kChatFileHostsSetting);
    if (allowed.empty())
        allowed = apiHost();
    // Views into `allowed`, which has to outlive the loop. Each pass cuts off one entry; the last
    // one has no comma and leaves `rest` empty, which ends the loop.
    std::string_view rest = allowed;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (entry.empty())
            continue;
        // "host:port" pins the port; a bare host (or "[v6]") takes any.
        std::string name = lowered(entry);
        std::string pinned;
        // A port is split off only at a sole colon with no bracket after it. "media.example:8080"
        // gives the name "media.example" and the port "8080", while "[::1]" keeps its colons and
        // loses only the brackets below, giving "::1".
        if (std::size_t colon = name.rfind(':'); colon != std::string::npos && name.find(']', colon) == std::string::npos &&
                                                   name.find(':') == colon) {
            pinned = name.substr(colon + 1);
            name.resize(colon);
        }
        if (name.size() > 1 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (name == host && (pinned.empty() || pinned == port))
            return true;
    }
    return false;
}

void PlayAudio::download(std::string_view url, std::function<void(bool)> ready)
{
    if (download_)
        download_->clearDelegatesAndCancel();
    download_.reset();
    std::string key(url);
    // The first address is also the cache key. The callback is shared because the completion
    // block, the failure block and later hops all need the same one.
    fetch(key, key, std::make_shared<std::function<void(bool)>>(std::move(ready)), 0);
}

void PlayAudio::fetch(const std::string& url, const std::string& key,
                      std::shared_ptr<std::function<void(bool)>> ready, int hops)
{
    constexpr int kMaxRedirects = 5;
    // The first request is hop 0, so five redirects are followed and a sixth is refused. Each hop
    // passes the host check again before a request is made.
    constexpr double kVoiceDownloadTimeOut = 5.0;
    // Only our own servers' files: a received message names the URL.
    if (hops > kMaxRedirects || !isFetchableURL(url)) {
        if (*ready)
            (*ready)(false);
        return;
    }
    auto request = StreamHTTPRequest::requestWithURL(url);
    // Automatic redirects would reach the next host without passing isFetchableURL, so the
    // completion block below follows them itself.
    request->setShouldRedirect(false);
    request->setTimeOutSeconds(kVoiceDownloadTimeOut);
    download_ = request;
    fd::Weak<PlayAudio> weak = std::static_pointer_cast<PlayAudio>(shared_from_this());
    // Used only to compare identities, never dereferenced. Capturing the shared pointer instead
    // would make the request own itself through its own block.
    StreamHTTPRequest* raw = request.get();
    request->setCompletionBlock([weak, raw, ready, key, url, hops] {
        auto self = weak.lock();
        // A request that has been replaced in download_ stops here, so a late answer neither plays
        // nor enters the cache.
        if (!self || self->download_.get() != raw)
            return;
        // Moving the request out keeps it alive while its answer is read and empties the slot for
        // the next hop.
        auto done = std::move(self->download_);
        const int status = done->responseStatusCode();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            auto base = fd::URL::parse(url);
            auto location = net::headerValue(done->responseHeaders(), "Location");
            // Location may be relative, so it is resolved against the address of this hop, not the
            // first one. Without a usable target the redirect falls through to the status check
            // and ends as a failure.
            auto target = base && location ? fd::URL::parse(*location, *base) : std::nullopt;
            if (target) {
                self->fetch(target->absoluteString(), key, ready, hops + 1);
                return;
            }
        }
        std::optional<StreamHTTPRequest::Data> data = done->responseData();
        if (status != 200 || !data || data->empty()) {
            if (*ready)
                (*ready)(false);
            return;
        }
        fd::Value bytes = fd::Value::data(std::span<const std::uint8_t>(*data));
        // Stored under the original key and not the redirected address, so the next play() with
        // that key finds it. Only a non-empty 200 answer gets this far.
        QMFileCache::shareCache()->storeFileToDisk(bytes, key);
        if (*ready)
            (*ready)(true);
        auto view = bytes.bytes();
        self->play(std::string_view(reinterpret_cast<const char*>(view.data()), view.size()));
    });
    request->setFailedBlock([weak, raw, ready] {
        auto self = weak.lock();
        if (!self || self->download_.get() != raw)
            return;
        self->download_.reset();
        if (*ready)
            (*ready)(false);
    });
    NSOperationQueueGlobal::downLoadQueue()->addOperation(request);
}

} // namespace tov
