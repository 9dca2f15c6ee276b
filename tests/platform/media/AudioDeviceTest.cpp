// The file-backed device, the recorder and the player on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "media/AudioPlayer.h"
#include "media/AudioRecorder.h"
#include "media/CafFile.h"
#include "media/FileAudioDevice.h"
#include "media/HardwareAudioDevice.h"
#include "media/SdlAudioHardware.h"
#include "media/WaveFile.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

using namespace tov;
using namespace tov::media;

namespace {

struct MediaDeviceFixture : ::testing::Test {
    tov::testing::TempDir dir;
    dispatch::VirtualClock clock;
    fd::Ref<FileAudioDevice> device;

    void install(const Samples& input)
    {
        auto in = dir.path() / "in.wav";
        ASSERT_TRUE(fd::writeFileAtomically(in, writeWave(input)).ok());
        device = std::make_shared<FileAudioDevice>(in, dir.path() / "out.wav");
        AudioDevice::setShared(device);
    }
    void TearDown() override { AudioDevice::setShared(nullptr); }
};

struct RecordFinish : AudioRecorderDelegate {
    int calls = 0;
    bool ok = false;
    void audioRecorderDidFinishRecording(AudioRecorder&, bool good) override
    {
        ++calls;
        ok = good;
    }
};

struct PlayFinish : AudioPlayerDelegate {
    int calls = 0;
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool) override { ++calls; }
};

Samples mediaRamp(std::size_t count)
{
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(i % 1000);
    return out;
}

} // namespace

TEST_F(MediaDeviceFixture, RecorderWritesWhatTheClockLetsThrough)
{
    install(mediaRamp(8000));
    auto recorder = std::make_shared<AudioRecorder>(dir.path() / "r.caf");
    recorder->setMeteringEnabled(true);
    ASSERT_TRUE(recorder->prepareToRecord());
    ASSERT_TRUE(recorder->record());
    clock.advance(0.5);
    EXPECT_NEAR(recorder->currentTime(), 0.5, 0.021);
    recorder->updateMeters();
    EXPECT_GT(recorder->averagePowerForChannel(0), -40.0f);
    EXPECT_EQ(recorder->averagePowerForChannel(1), kSilencePower);
    // Past the input the device gives silence.
    clock.advance(1.0);
    recorder->updateMeters();
    EXPECT_EQ(recorder->averagePowerForChannel(0), kSilencePower);
    recorder->stop();
    EXPECT_FALSE(device->isCapturing());
    auto bytes = fd::readFile(dir.path() / "r.caf");
    ASSERT_TRUE(bytes.ok());
    auto caf = readCaf(*bytes);
    ASSERT_TRUE(caf.ok());
    Samples got = samplesFromLE16(caf->data);
    ASSERT_GE(got.size(), 8000u);
    EXPECT_EQ(Samples(got.begin(), got.begin() + 8000), mediaRamp(8000));
}

TEST_F(MediaDeviceFixture, RecordingForADurationStopsItselfAndTellsTheDelegate)
{
    install(mediaRamp(100));
    auto recorder = std::make_shared<AudioRecorder>(dir.path() / "r.caf");
    auto delegate = std::make_shared<RecordFinish>();
    recorder->setDelegate(delegate);
    ASSERT_TRUE(recorder->recordForDuration(0.1));
    clock.advance(1.0);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_TRUE(delegate->ok);
    EXPECT_DOUBLE_EQ(recorder->currentTime(), 0.1);
}

TEST_F(MediaDeviceFixture, RecorderFailsWhenTheFileCannotBeMade)
{
    install({});
    auto recorder = std::make_shared<AudioRecorder>(dir.path() / "missing" / "r.caf");
    EXPECT_FALSE(recorder->prepareToRecord());
    EXPECT_FALSE(recorder->record());
}

TEST_F(MediaDeviceFixture, PlayerTakesAsLongAsTheSamplesAndWritesThem)
{
    install({});
    Samples voice = mediaRamp(4000);
    auto made = AudioPlayer::makeWithData(writeWave(voice));
    ASSERT_TRUE(made.ok());
    auto player = *made;
    auto delegate = std::make_shared<PlayFinish>();
    player->setDelegate(delegate);
    EXPECT_DOUBLE_EQ(player->duration(), 0.5);
    ASSERT_TRUE(player->play());
    clock.advance(0.4);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(delegate->calls, 0);
    clock.advance(0.2);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(delegate->calls, 1);
    auto out = fd::readFile(dir.path() / "out.wav");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, writeWave(voice));
}

TEST_F(MediaDeviceFixture, StoppedPlaybackWritesWhatWasPlayedAndDoesNotFinish)
{
    install({});
    auto player = *AudioPlayer::makeWithData(writeWave(mediaRamp(8000)));
    auto delegate = std::make_shared<PlayFinish>();
    player->setDelegate(delegate);
    ASSERT_TRUE(player->play());
    clock.advance(0.25);
    player->stop();
    clock.advance(1.0);
    EXPECT_EQ(delegate->calls, 0);
    auto out = readWave(*fd::readFile(dir.path() / "out.wav"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->data.size(), 2u * 2000);
}

TEST(AudioPlayer, RefusesOtherFormats)
{
    std::string wave = writeWave(Samples{1, 2});
    wave[24] = 0x44; // 44.1 kHz-ish rate
    wave[25] = static_cast<char>(0xac);
    EXPECT_FALSE(AudioPlayer::makeWithData(wave).ok());
    EXPECT_FALSE(AudioPlayer::makeWithData("#!AMR\n").ok());
}

// Without a sound device (a sound driver that is not there, or a device
// name no card answers to), the first sound says so in one log line; later
// sounds and recordings fail quietly, and the sound library's own error
// lines stay off standard error.
TEST(SdlAudioDevice, WithoutASoundDeviceOneLineSaysSoOnce)
{
    struct Case {
        const char* driver;
        const char* device;
    };
    for (const Case& c : {Case{"no-such-driver", nullptr}, Case{"alsa", "hw:97,0"}}) {
        SCOPED_TRACE(c.driver);
        tov::testing::ScopedEnvironment env;
        env.set("SDL_AUDIODRIVER", std::string(c.driver));
        env.set("AUDIODEV", c.device ? std::optional<std::string>(c.device) : std::nullopt);
        tov::testing::LogCapture log;
        ::testing::internal::CaptureStderr();
        {
            auto device = std::make_shared<HardwareAudioDevice>(std::make_unique<SdlAudioHardware>());
            for (int sound = 0; sound < 3; ++sound)
                EXPECT_FALSE(device->startPlayback(mediaRamp(800), [](bool) {}).ok());
            EXPECT_FALSE(device->startCapture([](std::span<const std::int16_t>) {}).ok());
        }
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        std::size_t lines = 0;
        for (const std::string& m : log.messages())
            lines += m.starts_with("sound: there is no sound device (");
        EXPECT_EQ(lines, 1u);
        EXPECT_EQ(stderrText.find("ALSA lib"), std::string::npos) << stderrText;
    }
}

// SDL's audio threads now running in this process ("SDLAudioP2", ...).
static int sdlAudioThreads()
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto name = fd::readFile(task.path() / "comm");
        count += name && name->starts_with("SDLAudio");
    }
    return count;
}

// An open device's thread wakes many times a second: once a sound has
// played, nothing of it stays awake.
TEST(SdlAudioDevice, APlayedSoundLeavesNoAudioThreadAwake)
{
    tov::testing::ScopedEnvironment env;
    env.set("SDL_AUDIODRIVER", std::string("dummy"));
    auto device = std::make_shared<HardwareAudioDevice>(std::make_unique<SdlAudioHardware>());
    for (int sound = 0; sound < 2; ++sound) {
        bool finished = false;
        ASSERT_TRUE(device->startPlayback(mediaRamp(800), [&](bool) { finished = true; }).ok());
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return finished; }));
        EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() == 0; })) << "sound " << sound;
    }
    // A sound stopped before its end (ten seconds long: its thread is seen) lets its device go too.
    ASSERT_TRUE(device->startPlayback(mediaRamp(80000), [](bool) {}).ok());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() >= 1; })) << "a playing device has its thread";
    device->stopPlayback();
    EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() == 0; }));
}
