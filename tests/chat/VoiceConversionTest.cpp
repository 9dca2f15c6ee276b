// CAF to AMR and AMR to WAVE, with the recorder and player on the file device.
#include <gtest/gtest.h>

#include "chat/PlayAudio.h"
#include "chat/RecordAudio.h"
#include "chat/VoiceConversion.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "media/ByteOrder.h"
#include "media/CafFile.h"
#include "media/FileAudioDevice.h"
#include "media/WaveFile.h"
#include "storage/QMFileCache.h"
#include "support/TestHome.h"

#include <cmath>
#include <numbers>

using namespace tov;

namespace {

media::Samples voiceTone(std::size_t count)
{
    media::Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 300 * i / 8000.0));
    return out;
}

std::string voiceAmr(std::size_t frames)
{
    return *encodeCafToAmr(media::writeCaf(voiceTone(frames * 160)), 1, 16);
}

std::uint32_t voiceLE32(std::string_view s, std::size_t at)
{
    return static_cast<std::uint32_t>(*media::bytes::readLE(s, at, 4));
}

} // namespace

TEST(VoiceConversion, CafBecomesThirtyTwoByteFramesAndTheRemainderIsDropped)
{
    auto amr = encodeCafToAmr(media::writeCaf(voiceTone(160 * 3 + 100)), 1, 16);
    ASSERT_TRUE(amr);
    ASSERT_EQ(amr->size(), 6u + 3 * 32);
    EXPECT_EQ(amr->substr(0, 6), "#!AMR\n");
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(static_cast<unsigned char>((*amr)[6 + 32 * f]), 0x3c) << f;
}

TEST(VoiceConversion, EncodeEdgeCases)
{
    EXPECT_FALSE(encodeCafToAmr("", 1, 16));
    // A CAF file without samples gives nothing.
    EXPECT_FALSE(encodeCafToAmr(media::writeCaf({}), 1, 16));
    // Raw samples (no CAF) are taken from the first byte.
    auto raw = encodeCafToAmr(media::le16FromSamples(voiceTone(320)), 1, 16);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 6u + 64);
    // Stereo and 8-bit layouts consume their own frame sizes.
    EXPECT_EQ(encodeCafToAmr(std::string(160 * 4 * 2, '\x10'), 2, 16)->size(), 6u + 64);
    EXPECT_EQ(encodeCafToAmr(std::string(160 * 3, '\x80'), 1, 8)->size(), 6u + 96);
    EXPECT_EQ(encodeCafToAmr(std::string(160 * 2, '\x80'), 2, 8)->size(), 6u + 32);
    EXPECT_FALSE(encodeCafToAmr(std::string(400, 0), 3, 16));
}

TEST(VoiceConversion, ThreeFramesDecodeToAThousandAndEightByteWave)
{
    std::string amr = voiceAmr(3);
    ASSERT_EQ(amr.size(), 102u);
    auto wave = decodeAmrToWave(amr);
    ASSERT_TRUE(wave);
    ASSERT_EQ(wave->size(), 1008u);
    EXPECT_EQ(wave->substr(0, 4), "RIFF");
    EXPECT_EQ(voiceLE32(*wave, 4), 1000u);
    EXPECT_EQ(wave->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(voiceLE32(*wave, 16), 20u);
    EXPECT_EQ(voiceLE32(*wave, 20), 1u | (1u << 16));
    EXPECT_EQ(voiceLE32(*wave, 24), 8000u);
    EXPECT_EQ(voiceLE32(*wave, 28), 16000u);
    EXPECT_EQ(voiceLE32(*wave, 32), 2u | (16u << 16));
    EXPECT_EQ(voiceLE32(*wave, 36), 0u);
    EXPECT_EQ(wave->substr(40, 4), "data");
    EXPECT_EQ(voiceLE32(*wave, 44), 960u);
    // The media layer's reader takes the 20-byte format chunk.
    auto read = media::readWave(*wave);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isProgramFormat());
    EXPECT_EQ(read->data.size(), 960u);
}

// Frames follow the first frame's header byte; whatever lies between is
// skipped, including bytes that would read as frame headers of other types.
TEST(VoiceConversion, StrayBytesBetweenFramesAreSkipped)
{
    const std::string amr = voiceAmr(3);
    const auto plain = decodeAmrToWave(amr);
    ASSERT_TRUE(plain);
    const auto frame = [&](int i) { return amr.substr(6 + 32 * static_cast<std::size_t>(i), 32); };
    struct Case {
        const char* name;
        std::string between1;
        std::string between2;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"0x00", std::string(1, '\0'), std::string(1, '\0'), ""},
        {"0x04 (a 4.75 kbit/s header)", "\x04", "\x04", ""},
        {"0x00 and 0x04 runs", std::string("\x00\x04\x00", 3), std::string("\x04\x04\x00\x00", 4), ""},
        {"bytes of no frame type", "\xff\x81", "\x02", ""},
        {"trailing bytes", "", "", std::string("\x04\x00\x07", 3)},
        {"a cut frame at the end", "", "", frame(0).substr(0, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stray = "#!AMR\n" + frame(0) + c.between1 + frame(1) + c.between2 + frame(2) + c.after;
        auto skipped = decodeAmrToWave(stray);
        ASSERT_TRUE(skipped);
        EXPECT_EQ(voiceLE32(*skipped, 44), 960u);
        EXPECT_EQ(*skipped, *plain);
    }
}

TEST(VoiceConversion, DecodeEdgeCases)
{
    EXPECT_FALSE(decodeAmrToWave(""));
    EXPECT_FALSE(decodeAmrToWave("just text, not a voice"));
    // Header only, or a first frame cut short: the data comes back unchanged.
    EXPECT_EQ(*decodeAmrToWave("#!AMR\n"), "#!AMR\n");
    std::string cut = voiceAmr(1).substr(0, 20);
    EXPECT_EQ(*decodeAmrToWave(cut), cut);
    // A first header of type 8 or above holds no frame.
    std::string sid = std::string("#!AMR\n") + "\x44" + std::string(40, '\0');
    EXPECT_EQ(*decodeAmrToWave(sid), sid);
}

TEST(VoiceConversion, ThreeGpIsUnwrappedFromTheBoxAfterFtyp)
{
    std::string frames = voiceAmr(2).substr(6);
    std::string file;
    media::bytes::appendBE(file, 24, 4);
    file += "ftyp3gp4" + std::string(12, '\0');
    media::bytes::appendBE(file, 8 + frames.size(), 4);
    file += "mdat" + frames;
    ASSERT_GE(file.size(), 50u);
    auto wave = decodeAmrToWave(file);
    ASSERT_TRUE(wave);
    EXPECT_EQ(voiceLE32(*wave, 44), 640u);

    // Box sizes that do not fit the data are refused.
    std::string bad = file;
    bad[24] = '\x7f';
    EXPECT_FALSE(decodeAmrToWave(bad));
    std::string badType = file;
    badType[0] = '\x7f';
    EXPECT_FALSE(decodeAmrToWave(badType));
}

namespace {

struct VoiceLevels : RecordAudioDelegate {
    std::vector<int> levels;
    void updateMeters(media::AudioRecorder&, int level) override { levels.push_back(level); }
};

struct VoiceStatuses : PlayAudioDelegate {
    std::vector<int> statuses;
    void PlayStatus(int status) override { statuses.push_back(status); }
};

struct VoiceDeviceFixture : ::testing::Test {
    tov::testing::TestHome home;
    dispatch::VirtualClock clock;
    fd::Ref<media::FileAudioDevice> device;

    void SetUp() override
    {
        auto in = home.path() / "voice-in.wav";
        ASSERT_TRUE(fd::writeFileAtomically(in, media::writeWave(voiceTone(8000 * 3))).ok());
        device = std::make_shared<media::FileAudioDevice>(in, home.path() / "voice-out.wav");
        media::AudioDevice::setShared(device);
    }
    void TearDown() override { media::AudioDevice::setShared(nullptr); }
};

} // namespace

TEST(RecordAudio, LevelsFollowThePowerSteps)
{
    const std::pair<double, int> cases[] = {{0, 1},   {-0.5, 1}, {0.1, 2},  {0.15, 3}, {0.3, 4}, {0.4, 5},
                                            {0.55, 6}, {0.56, 7}, {0.7, 7}, {0.71, 8}, {1.0, 8}};
    for (auto [p, level] : cases)
        EXPECT_EQ(RecordAudio::levelForPower(p), level) << p;
}

TEST_F(VoiceDeviceFixture, HoldingTwoAndAHalfSecondsGivesThirtyTwoByteFrames)
{
    auto recorder = std::make_shared<RecordAudio>();
    auto levels = std::make_shared<VoiceLevels>();
    recorder->setDelegate(levels);
    recorder->startRecord();
    auto tmp = recorder->recordedTmpFile();
    EXPECT_TRUE(fd::fileExists(tmp));
    EXPECT_EQ(tmp.parent_path(), fd::temporaryDirectory());
    clock.advance(2.5);
    auto amr = recorder->stopRecord();
    ASSERT_TRUE(amr);
    EXPECT_FALSE(fd::fileExists(tmp));
    // 2.5 s is 125 frames of 20 ms; the last tick may fall just past the stop.
    EXPECT_EQ((amr->size() - 6) % 32, 0u);
    EXPECT_NEAR(static_cast<double>(amr->size() - 6) / 32, 125, 1);
    EXPECT_NEAR(static_cast<double>(levels->levels.size()), 50, 1);
    // A sine of amplitude 6000 has p = 6000 / sqrt(2) / 32768, about 0.13.
    EXPECT_EQ(levels->levels.back(), 3);
    // Nothing records now.
    EXPECT_FALSE(recorder->stopRecord());
}

TEST_F(VoiceDeviceFixture, CancelKeepsNothingAndTheLimitEndsTheRecording)
{
    auto recorder = std::make_shared<RecordAudio>();
    recorder->startRecord();
    auto tmp = recorder->recordedTmpFile();
    clock.advance(1.0);
    recorder->cancelRecord();
    EXPECT_FALSE(fd::fileExists(tmp));
    EXPECT_FALSE(device->isCapturing());

    recorder->startRecord();
    clock.advance(66.0);
    EXPECT_FALSE(recorder->recorder()->isRecording());
    EXPECT_FALSE(recorder->stopRecord());
}

TEST_F(VoiceDeviceFixture, PlaysACachedVoiceToTheDeviceAndReportsStatuses)
{
    std::string amr = voiceAmr(50);
    auto key = QMFileCache::shareCache()->storeFile(fd::Value::data(
        std::span(reinterpret_cast<const std::uint8_t*>(amr.data()), amr.size())));
    ASSERT_TRUE(key);
    auto player = std::make_shared<PlayAudio>();
    auto statuses = std::make_shared<VoiceStatuses>();
    player->setDelegate(statuses);
    std::vector<bool> ready;
    player->play(*key, [&](bool ok) { ready.push_back(ok); });
    EXPECT_EQ(ready, std::vector<bool>{true});
    EXPECT_TRUE(player->playStatu());
    EXPECT_EQ(statuses->statuses, std::vector<int>{0});
    clock.advance(1.1);
    EXPECT_EQ(statuses->statuses, (std::vector<int>{0, 1}));
    EXPECT_FALSE(player->playStatu());
    auto out = media::readWave(*fd::readFile(home.path() / "voice-out.wav"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data, decodeAmrToWave(amr)->substr(48));
    EXPECT_DOUBLE_EQ(PlayAudio::getAudioTime(amr), 1.0);
}

TEST_F(VoiceDeviceFixture, WhatDoesNotDecodeDoesNotStart)
{
    auto player = std::make_shared<PlayAudio>();
    auto statuses = std::make_shared<VoiceStatuses>();
    player->setDelegate(statuses);
    player->play(std::string_view("not a voice"));
    EXPECT_EQ(statuses->statuses, std::vector<int>{1});
    player->play(std::string_view("#!AMR\n"));
    EXPECT_EQ(statuses->statuses, (std::vector<int>{1, 1}));
    EXPECT_EQ(device->playbackCount(), 0);
    EXPECT_EQ(PlayAudio::getAudioTime("x"), 0);
}

TEST_F(VoiceDeviceFixture, StartingAVoiceStopsThePreviousOne)
{
    auto player = std::make_shared<PlayAudio>();
    auto statuses = std::make_shared<VoiceStatuses>();
    player->setDelegate(statuses);
    std::string amr = voiceAmr(100);
    player->play(std::string_view(amr));
    clock.advance(0.5);
    player->play(std::string_view(amr));
    clock.advance(0.5);
    player->stopPlay();
    EXPECT_EQ(statuses->statuses, (std::vector<int>{0, 0, 1}));
    clock.advance(3);
    EXPECT_EQ(statuses->statuses, (std::vector<int>{0, 0, 1}));
}
