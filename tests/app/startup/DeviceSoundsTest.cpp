// The program's sounds on a stand-in for the sound hardware, on the virtual
// clock: the bundle sound is read once, a burst sounds once, and the main
// thread never opens or closes the device (it starts the sound system).
#include "startup/ProgramParts.h"

#include "dispatch/Clock.h"
#include "media/HardwareAudioDevice.h"
#include "platform/media/RecordingAudioHardware.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tov {
namespace {

using testing::RecordingAudioHardware;

class DeviceSoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bundle's sound, in a resources folder the test may take it away from.
        std::filesystem::copy_file(std::filesystem::path(TOV_SOURCE_DIR) / "resources" / "sound.caf",
                                   resources_.path() / "sound.caf");
        env_.set("TOV_RESOURCES", resources_.path().string());
    }

    // The bundle's sound lasts a quarter of a second.
    static constexpr double kSoundSeconds = 0.25;

    dispatch::VirtualClock clock_;
    testing::TempDir resources_;
    testing::ScopedEnvironment env_;
    testing::RecordingSoundDevice device_;
    const std::shared_ptr<RecordingAudioHardware::Record>& record_ = device_.record;
};

TEST_F(DeviceSoundsTest, ABurstSoundsOnceAndTheMainThreadNeverOpensOrClosesTheDevice)
{
    DeviceSounds sounds;
    // Fifty messages, each in a turn of its own, while the first one's sound plays.
    for (int message = 0; message < 50; ++message) {
        sounds.playBundleSound("sound", "caf");
        clock_.advance(kSoundSeconds / 100);
    }
    EXPECT_EQ(record_->count("play"), 1);
    EXPECT_EQ(record_->count("open playback"), 1);
    clock_.advance(kSoundSeconds + media::HardwareAudioDevice::kQuietSeconds);
    EXPECT_FALSE(record_->playbackOpen()) << "closed once quiet";
    EXPECT_EQ(record_->openedOrClosedOnMain(), std::vector<std::string>{});
    EXPECT_EQ(record_->systemCalls(), (std::vector<RecordingAudioHardware::Call>{{"start system", true}}));
}

// Once a sound has ended the next one plays, from what was read the first time.
TEST_F(DeviceSoundsTest, ASoundAfterTheLastHasEndedPlaysAgainWithoutReadingTheFile)
{
    DeviceSounds sounds;
    sounds.playBundleSound("sound", "caf");
    clock_.advance(kSoundSeconds / 2);
    std::filesystem::remove(resources_.path() / "sound.caf");
    clock_.advance(kSoundSeconds);
    sounds.playBundleSound("sound", "caf");
    clock_.advance(kSoundSeconds * 2);
    EXPECT_EQ(record_->count("play"), 2);
    EXPECT_EQ(record_->count("open playback"), 1) << "the device stays open between sounds close together";
    // Long after: the device was closed meanwhile, and opens again.
    clock_.advance(media::HardwareAudioDevice::kQuietSeconds);
    ASSERT_FALSE(record_->playbackOpen());
    sounds.playBundleSound("sound", "caf");
    clock_.advance(kSoundSeconds / 2);
    EXPECT_EQ(record_->count("play"), 3);
    EXPECT_EQ(record_->count("open playback"), 2);
    EXPECT_EQ(record_->openedOrClosedOnMain(), std::vector<std::string>{});
}

// A sound the bundle lacks plays nothing.
TEST_F(DeviceSoundsTest, AMissingSoundPlaysNothing)
{
    DeviceSounds sounds;
    sounds.playBundleSound("no-such-sound", "caf");
    clock_.advance(kSoundSeconds);
    EXPECT_EQ(record_->count("play"), 0);
    EXPECT_EQ(record_->count("open playback"), 0);
}

} // namespace
} // namespace tov
