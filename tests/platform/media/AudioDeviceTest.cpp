// The file-backed device, the recorder and the player on the virtual clock;
// the device over sound hardware (a recording stand-in, and SDL2 audio).
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "foundation/FileUtil.h"
#include "media/AudioPlayer.h"
#include "media/AudioRecorder.h"
#include "media/CafFile.h"
#include "media/FileAudioDevice.h"
#include "media/HardwareAudioDevice.h"
#include "media/SdlAudioHardware.h"
#include "media/WaveFile.h"
#include "platform/media/RecordingAudioHardware.h"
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

// SDL counts its subsystems' starts and stops without a lock, and the
// window's video shares them: this binary's starts and stops of them go
// through the two functions below, which note the thread of each.
struct SdlSubsystemCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
};

SdlSubsystemCalls& sdlSubsystemCalls()
{
    static SdlSubsystemCalls calls;
    return calls;
}

void noteSdlSubsystemCall(const char* what, Uint32 subsystems)
{
    std::string call = std::string(what) + ((subsystems & SDL_INIT_AUDIO) ? " audio" : " another subsystem") +
                       (dispatch::isMainThread() ? " on the main thread" : " off the main thread");
    std::lock_guard lock(sdlSubsystemCalls().mutex);
    sdlSubsystemCalls().calls.push_back(std::move(call));
}

// The calls noted since the last time.
std::vector<std::string> takeSdlSubsystemCalls()
{
    std::lock_guard lock(sdlSubsystemCalls().mutex);
    return std::exchange(sdlSubsystemCalls().calls, {});
}

} // namespace

extern "C" int SDL_InitSubSystem(Uint32 subsystems)
{
    noteSdlSubsystemCall("start", subsystems);
    static const auto sdl = reinterpret_cast<int (*)(Uint32)>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
    return sdl(subsystems);
}

extern "C" void SDL_QuitSubSystem(Uint32 subsystems)
{
    noteSdlSubsystemCall("stop", subsystems);
    static const auto sdl = reinterpret_cast<void (*)(Uint32)>(dlsym(RTLD_NEXT, "SDL_QuitSubSystem"));
    sdl(subsystems);
}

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
// name no card answers to), the first sound says so in one log line and ends
// unplayed; later sounds and recordings fail at once and quietly, and the sound library's own error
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
            // The device is tried off the main thread: the first sound ends unplayed.
            std::optional<bool> played;
            EXPECT_TRUE(device->startPlayback(mediaRamp(800), [&](bool ok) { played = ok; }).ok());
            EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return played.has_value(); }));
            EXPECT_EQ(played, std::optional<bool>(false));
            for (int sound = 1; sound < 3; ++sound)
                EXPECT_FALSE(device->startPlayback(mediaRamp(800), [](bool) {}).ok());
            EXPECT_FALSE(device->startCapture([](std::span<const std::int16_t>) {}).ok());
        }
        // The device lets SDL audio go on its own queue; the next one starts it afresh.
        dispatch::drain();
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        std::size_t lines = 0;
        for (const std::string& m : log.messages())
            lines += m.starts_with("sound: there is no sound device (");
        EXPECT_EQ(lines, 1u);
        EXPECT_EQ(stderrText.find("ALSA lib"), std::string::npos) << stderrText;
    }
}

// The window starts and stops SDL's video on the main thread; SDL audio is
// started and stopped there too, once each, and never by the device's queue,
// which opens, feeds and closes the device.
TEST(SdlAudioDevice, SdlAudioStartsAndStopsOnTheMainThreadOnceEach)
{
    tov::testing::ScopedEnvironment env;
    env.set("SDL_AUDIODRIVER", std::string("dummy"));
    (void)takeSdlSubsystemCalls();
    auto device = std::make_shared<HardwareAudioDevice>(std::make_unique<SdlAudioHardware>());
    std::optional<bool> played;
    ASSERT_TRUE(device->startPlayback(mediaRamp(800), [&](bool ok) { played = ok; }).ok());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return played.has_value(); }));
    EXPECT_TRUE(*played);
    device->close();
    EXPECT_EQ(takeSdlSubsystemCalls(),
              (std::vector<std::string>{"start audio on the main thread", "stop audio on the main thread"}));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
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
        std::optional<bool> played;
        ASSERT_TRUE(device->startPlayback(mediaRamp(800), [&](bool ok) { played = ok; }).ok());
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return played.has_value(); }));
        EXPECT_TRUE(*played);
        EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() == 0; })) << "sound " << sound;
    }
    // A sound stopped before its end (ten seconds long: its thread is seen) lets its device go too.
    ASSERT_TRUE(device->startPlayback(mediaRamp(80000), [](bool) {}).ok());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() >= 1; }))
        << "a playing device has its thread";
    device->stopPlayback();
    EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return sdlAudioThreads() == 0; }));
}

namespace {

// The device over the recording stand-in for the sound hardware, on the virtual clock.
struct HardwareDeviceFixture : ::testing::Test {
    dispatch::VirtualClock clock;
    std::shared_ptr<tov::testing::RecordingAudioHardware::Record> record =
        std::make_shared<tov::testing::RecordingAudioHardware::Record>();
    std::shared_ptr<HardwareAudioDevice> device =
        std::make_shared<HardwareAudioDevice>(std::make_unique<tov::testing::RecordingAudioHardware>(record));

    // Starts a playback whose end is counted in `ends` (and whether it played, in `played`).
    void play(std::size_t samples, int& ends, bool* played = nullptr)
    {
        auto ended = [&ends, played](bool ok) {
            EXPECT_TRUE(dispatch::isMainThread());
            ++ends;
            if (played)
                *played = ok;
        };
        ASSERT_TRUE(device->startPlayback(mediaRamp(samples), ended).ok());
    }
};

} // namespace

// Sounds close together share one opening; the device closes once quiet for
// a while; the main thread never opens or closes it.
TEST_F(HardwareDeviceFixture, PlaybackOpensAndClosesOffTheMainThreadOnceQuiet)
{
    int ends = 0;
    bool played = false;
    play(800, ends, &played); // 0.1 s
    clock.advance(0.09);
    EXPECT_EQ(ends, 0);
    clock.advance(0.02);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(played);
    EXPECT_TRUE(record->playbackOpen()) << "kept for a sound that follows soon";
    clock.advance(HardwareAudioDevice::kQuietSeconds / 2);
    play(800, ends);
    clock.advance(0.11);
    EXPECT_EQ(ends, 2);
    clock.advance(HardwareAudioDevice::kQuietSeconds);
    EXPECT_FALSE(record->playbackOpen());
    EXPECT_EQ(record->count("open playback"), 1);
    EXPECT_EQ(record->count("close playback"), 1);
    EXPECT_EQ(record->count("play"), 2);
    EXPECT_EQ(record->openedOrClosedOnMain(), std::vector<std::string>{});
}

// The program's end closes a device still open, and nothing opens after it.
TEST_F(HardwareDeviceFixture, TheEndClosesAnOpenDeviceForGood)
{
    int ends = 0;
    play(8000, ends); // 1 s
    clock.advance(0.1);
    ASSERT_TRUE(record->playbackOpen());
    device->close();
    EXPECT_FALSE(record->playbackOpen());
    EXPECT_EQ(record->count("close playback"), 1);
    EXPECT_FALSE(device->startPlayback(mediaRamp(800), nullptr).ok());
    clock.advance(2.0);
    EXPECT_EQ(ends, 0) << "cut short by the end";
    EXPECT_EQ(record->count("open playback"), 1);
}

// A new playback or a stop cuts the last one short: it never says it ended.
TEST_F(HardwareDeviceFixture, ACutShortPlaybackDoesNotEnd)
{
    int first = 0, second = 0, third = 0;
    play(8000, first); // 1 s
    clock.advance(0.2);
    play(800, second);
    clock.advance(2.0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    play(8000, third);
    clock.advance(0.2);
    device->stopPlayback();
    clock.advance(2.0);
    EXPECT_EQ(third, 0);
    EXPECT_FALSE(record->playbackOpen());
    EXPECT_EQ(record->count("play"), 3);
    EXPECT_EQ(record->openedOrClosedOnMain(), std::vector<std::string>{});
}

// A machine without sound (no card, or no sound system at all): the first
// sound learns it off the main thread and ends unplayed; later sounds and
// recordings are refused without trying again.
TEST_F(HardwareDeviceFixture, WithoutASoundDeviceTheFirstSoundEndsUnplayedAndTheRestAreRefused)
{
    using Record = tov::testing::RecordingAudioHardware::Record;
    struct Case {
        const char* machine;
        void (Record::*fail)();
        int opens;
        int stops;
    };
    for (const Case& c :
         {Case{"no card", &Record::failOpening, 1, 1}, Case{"no sound system", &Record::failStarting, 0, 0}}) {
        SCOPED_TRACE(c.machine);
        record = std::make_shared<Record>();
        device = std::make_shared<HardwareAudioDevice>(std::make_unique<tov::testing::RecordingAudioHardware>(record));
        ((*record).*c.fail)();
        tov::testing::LogCapture log;
        int ends = 0;
        bool played = true;
        play(800, ends, &played);
        dispatch::drain();
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(played);
        EXPECT_FALSE(device->startPlayback(mediaRamp(800), [](bool) {}).ok());
        EXPECT_FALSE(device->startCapture([](std::span<const std::int16_t>) {}).ok());
        dispatch::drain();
        EXPECT_EQ(record->count("open playback"), c.opens);
        EXPECT_EQ(record->count("open capture"), 0);
        EXPECT_EQ(record->openedOrClosedOnMain(), std::vector<std::string>{});
        std::size_t lines = 0;
        for (const std::string& m : log.messages())
            lines += m.starts_with("sound: there is no sound device (");
        EXPECT_EQ(lines, 1u);
        device->close();
        EXPECT_EQ(record->count("stop system"), c.stops) << "only a system that started is stopped";
    }
}

// The main thread starts the sound system when a device is first asked for,
// before the queue opens it, and stops it at the end, after the queue has
// closed the device for good; once each, however often the device opens. A
// device never asked for never starts it, and nothing starts it after the end.
TEST_F(HardwareDeviceFixture, TheSoundSystemStartsAndStopsOnTheMainThreadOnceEach)
{
    using Call = tov::testing::RecordingAudioHardware::Call;
    struct Case {
        const char* uses;
        bool recording;
        int sounds;
    };
    for (const Case& c : {Case{"nothing", false, 0}, Case{"a sound", false, 1},
                          Case{"sounds far apart, each opening the device", false, 2}, Case{"a recording", true, 0},
                          Case{"a recording, then a sound", true, 1}}) {
        SCOPED_TRACE(c.uses);
        record = std::make_shared<tov::testing::RecordingAudioHardware::Record>();
        device = std::make_shared<HardwareAudioDevice>(std::make_unique<tov::testing::RecordingAudioHardware>(record));
        if (c.recording) {
            ASSERT_TRUE(device->startCapture([](std::span<const std::int16_t>) {}).ok());
            dispatch::drain();
            device->stopCapture();
            dispatch::drain();
        }
        for (int sound = 0; sound < c.sounds; ++sound) {
            int ends = 0;
            play(800, ends);
            clock.advance(0.2 + HardwareAudioDevice::kQuietSeconds);
            EXPECT_EQ(ends, 1);
        }
        EXPECT_EQ(record->count("open capture"), c.recording ? 1 : 0);
        EXPECT_EQ(record->count("open playback"), c.sounds);
        device->close();
        EXPECT_FALSE(device->startPlayback(mediaRamp(800), nullptr).ok());
        device.reset();
        dispatch::drain();
        const std::vector<Call> calls = record->calls();
        if (!c.recording && c.sounds == 0) {
            EXPECT_EQ(calls, std::vector<Call>{});
            continue;
        }
        EXPECT_EQ(record->systemCalls(), (std::vector<Call>{{"start system", true}, {"stop system", true}}));
        EXPECT_EQ(calls.front(), (Call{"start system", true})) << "before the first opening";
        EXPECT_EQ(calls.back(), (Call{"stop system", true})) << "after the last closing";
        EXPECT_EQ(record->openedOrClosedOnMain(), std::vector<std::string>{});
    }
}

// What the hardware's thread captures reaches the handler on the main thread,
// until the capture stops; the microphone opens and closes off the main thread.
TEST_F(HardwareDeviceFixture, CapturedSamplesReachTheMainThreadUntilStopped)
{
    std::vector<Samples> got;
    bool onMain = true;
    auto handler = [&](std::span<const std::int16_t> samples) {
        got.emplace_back(samples.begin(), samples.end());
        onMain = onMain && dispatch::isMainThread();
    };
    ASSERT_TRUE(device->startCapture(handler).ok());
    dispatch::drain();
    ASSERT_TRUE(record->captureOpen());
    std::thread([&] { record->capture(mediaRamp(kSamplesPerFrame)); }).join();
    dispatch::drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], mediaRamp(kSamplesPerFrame));
    EXPECT_TRUE(onMain);
    // Captured before the stop reached the hardware: not handed over any more.
    device->stopCapture();
    record->capture(mediaRamp(kSamplesPerFrame));
    dispatch::drain();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_FALSE(record->captureOpen());
    EXPECT_EQ(record->openedOrClosedOnMain(), std::vector<std::string>{});
}
