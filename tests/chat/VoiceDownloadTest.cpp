// Voice files fetched over HTTP from nginx: only from the configured hosts,
// cached under their URL, then played to the file device.
#include <gtest/gtest.h>

#include "chat/PlayAudio.h"
#include "chat/VoiceConversion.h"
#include "core/threading/NSOperationQueueGlobal.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "media/CafFile.h"
#include "media/FileAudioDevice.h"
#include "media/WaveFile.h"
#include "storage/QMFileCache.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"
#include "support/NginxServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include <cmath>
#include <numbers>

using namespace tov;

namespace voice_download {

std::string toneAmr(std::size_t frames)
{
    media::Samples samples(frames * 160);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(5000 * std::sin(2 * std::numbers::pi * 440 * i / 8000.0));
    return *encodeCafToAmr(media::writeCaf(samples), 1, 16);
}

struct Statuses : PlayAudioDelegate {
    std::vector<int> statuses;
    void PlayStatus(int status) override { statuses.push_back(status); }
};

class VoiceDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        amr_ = new std::string(toneAmr(25));
        nginx_ = new tov::testing::NginxServer(R"(
  server {
    listen 127.0.0.1:{{PORT0}};
    root {{DIR}}/www;
    location = /moved.amr { return 302 /voice/a.amr; }
    location = /away.amr { return 302 http://localhost:{{PORT0}}/voice/a.amr; }
    location = /loop.amr { return 302 /loop.amr; }
  })",
                                               1, [](const std::filesystem::path& dir) {
                                                   std::filesystem::create_directories(dir / "www" / "voice");
                                                   (void)fd::writeFileAtomically(dir / "www" / "voice" / "a.amr", *amr_);
                                               });
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
        delete amr_;
        amr_ = nullptr;
    }
    void SetUp() override
    {
        if (!tov::testing::NginxServer::available() || !nginx_->isRunning())
            GTEST_SKIP() << "nginx is not available";
        auto in = home_.path() / "in.wav";
        ASSERT_TRUE(fd::writeFileAtomically(in, media::writeWave(media::Samples(8000))).ok());
        device_ = std::make_shared<media::FileAudioDevice>(in, home_.path() / "out.wav");
        media::AudioDevice::setShared(device_);
        env_.set("TOV_CHAT_FILEHOSTS", "127.0.0.1:" + std::to_string(nginx_->port(0)));
        player_ = std::make_shared<PlayAudio>();
        statuses_ = std::make_shared<Statuses>();
        player_->setDelegate(statuses_);
    }
    void TearDown() override
    {
        player_.reset();
        media::AudioDevice::setShared(nullptr);
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(nginx_->port(0)) + std::string(path); }

    // Plays the key and waits for the ready callback.
    std::optional<bool> playAndWait(const std::string& key)
    {
        auto ready = std::make_shared<std::optional<bool>>();
        player_->play(key, [ready](bool ok) { *ready = ok; });
        tov::testing::runMainLoopUntil([&] { return ready->has_value(); });
        return *ready;
    }

    static inline std::string* amr_ = nullptr;
    static inline tov::testing::NginxServer* nginx_ = nullptr;
    tov::testing::TestHome home_;
    tov::testing::ScopedEnvironment env_;
    fd::Ref<media::FileAudioDevice> device_;
    fd::Ref<PlayAudio> player_;
    fd::Ref<Statuses> statuses_;
};

TEST_F(VoiceDownload, AnUncachedVoiceIsFetchedCachedAndPlayed)
{
    const std::string key = url("/voice/a.amr");
    ASSERT_FALSE(QMFileCache::shareCache()->fileCached(key));
    EXPECT_EQ(playAndWait(key), std::optional<bool>(true));
    EXPECT_EQ(statuses_->statuses, std::vector<int>{0});
    EXPECT_TRUE(player_->playStatu());
    fd::Value cached = QMFileCache::shareCache()->getDataFromCache(key);
    ASSERT_TRUE(cached.isData());
    auto bytes = cached.bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *amr_);
    EXPECT_EQ(device_->playbackCount(), 1);

    // The second play comes from the cache, even with the server's host no
    // longer allowed.
    env_.set("TOV_CHAT_FILEHOSTS", "elsewhere.example");
    std::vector<bool> ready;
    player_->play(key, [&](bool ok) { ready.push_back(ok); });
    EXPECT_EQ(ready, std::vector<bool>{true});
}

TEST_F(VoiceDownload, RedirectsAreFollowedOnlyToAllowedHosts)
{
    EXPECT_EQ(playAndWait(url("/moved.amr")), std::optional<bool>(true));
    EXPECT_TRUE(QMFileCache::shareCache()->fileCached(url("/moved.amr")));
    // "localhost" is the same server under a name the settings do not allow.
    EXPECT_EQ(playAndWait(url("/away.amr")), std::optional<bool>(false));
    EXPECT_FALSE(QMFileCache::shareCache()->fileCached(url("/away.amr")));
    EXPECT_EQ(playAndWait(url("/loop.amr")), std::optional<bool>(false));
    env_.set("TOV_CHAT_FILEHOSTS", "127.0.0.1:" + std::to_string(nginx_->port(0)) + ",localhost");
    EXPECT_EQ(playAndWait(url("/away.amr")), std::optional<bool>(true));
}

TEST_F(VoiceDownload, MissingFilesAndUnreachableServersAreNotReady)
{
    EXPECT_EQ(playAndWait(url("/voice/none.amr")), std::optional<bool>(false));
    EXPECT_FALSE(QMFileCache::shareCache()->fileCached(url("/voice/none.amr")));
    env_.set("TOV_CHAT_FILEHOSTS", "127.0.0.1");
    // Port 1 on loopback refuses.
    EXPECT_EQ(playAndWait("http://127.0.0.1:1/voice/a.amr"), std::optional<bool>(false));
    EXPECT_TRUE(statuses_->statuses.empty());
}

TEST_F(VoiceDownload, OnlyHttpFromConfiguredHostsIsFetched)
{
    const std::string port = std::to_string(nginx_->port(0));
    env_.set("TOV_CHAT_FILEHOSTS", " files.example , 127.0.0.1:" + port + ",[::1]");
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:" + port + "/voice/a.amr", true},
        {"HTTP://127.0.0.1:" + port + "/voice/a.amr", true},
        {"http://127.0.0.1:1/voice/a.amr", false},
        {"http://127.0.0.1/voice/a.amr", false},
        {"https://files.example/a.amr", true},
        {"http://FILES.example:8080/a.amr", true},
        {"http://[::1]:9/a.amr", true},
        {"http://files.example.evil/a.amr", false},
        {"http://user@files.example/a.amr", false},
        {"ftp://files.example/a.amr", false},
        {"file:///etc/passwd", false},
        {"/voice/a.amr", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [text, allowed] : cases)
        EXPECT_EQ(PlayAudio::isFetchableURL(text), allowed) << text;

    // Nothing else is asked for: the callback answers at once.
    std::vector<bool> ready;
    player_->play("file:///etc/passwd", [&](bool ok) { ready.push_back(ok); });
    player_->play("http://elsewhere.example/a.amr", [&](bool ok) { ready.push_back(ok); });
    EXPECT_EQ(ready, (std::vector<bool>{false, false}));

    // Unset, the API server's host is the one allowed.
    env_.set("TOV_CHAT_FILEHOSTS", std::nullopt);
    env_.set("TOV_API_URL", "http://api.example:8080/api.ashx");
    EXPECT_TRUE(PlayAudio::isFetchableURL("http://api.example:8080/files/a.amr"));
    EXPECT_FALSE(PlayAudio::isFetchableURL("http://api.example/files/a.amr"));
    EXPECT_FALSE(PlayAudio::isFetchableURL("http://127.0.0.1:" + port + "/voice/a.amr"));
}

// A server that accepts and never answers: the download runs on the shared
// download queue and gives up after 5 s, and nothing is cached or played.
TEST(VoiceDownloadTimeOut, ASilentServerIsNotReadyAfterFiveSeconds)
{
    tov::testing::TestHome home;
    dispatch::VirtualClock clock;
    tov::testing::LoopbackServer silent;
    silent.push({tov::testing::LoopbackServer::Action::Hang, {}});
    tov::testing::ScopedEnvironment env;
    env.set("TOV_CHAT_FILEHOSTS", "127.0.0.1:" + std::to_string(silent.port()));
    auto player = std::make_shared<PlayAudio>();
    auto statuses = std::make_shared<Statuses>();
    player->setDelegate(statuses);
    const std::string key = silent.url("/voice/silent.amr");
    std::vector<bool> ready;
    player->play(key, [&](bool ok) { ready.push_back(ok); });
    ASSERT_TRUE(silent.waitForRequests(1));
    EXPECT_EQ(NSOperationQueueGlobal::downLoadQueue()->operationCount(), 1u);
    clock.advance(4.75);
    EXPECT_TRUE(ready.empty()) << "still within the 5 s";
    clock.advance(0.5);
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_TRUE(statuses->statuses.empty());
    EXPECT_FALSE(QMFileCache::shareCache()->fileCached(key));
    NSOperationQueueGlobal::downLoadQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(silent.received().size(), 1u);
}

} // namespace voice_download
