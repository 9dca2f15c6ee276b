// Records from the process's sound device into a CAF file of 8 kHz mono
// 16-bit samples, with level metering over the last 50 ms. Runs on the main
// thread. A recording given a duration stops itself when it is reached and
// tells the delegate.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "media/CafFile.h"
#include "media/PowerMeter.h"

#include <filesystem>

namespace tov::media {

class AudioDevice;
class AudioRecorder;

class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    // The recording ended by reaching its duration (`ok`) or by a write failure.
    virtual void audioRecorderDidFinishRecording(AudioRecorder&, bool /*ok*/) {}
};

class AudioRecorder : public fd::Object {
public:
    explicit AudioRecorder(std::filesystem::path url);
    ~AudioRecorder() override;

    const std::filesystem::path& url() const { return url_; }
    void setDelegate(fd::Weak<AudioRecorderDelegate> delegate) { delegate_ = std::move(delegate); }
    void setMeteringEnabled(bool enabled) { metering_ = enabled; }
    bool isMeteringEnabled() const { return metering_; }

    // Creates the file; false when it cannot be written.
    bool prepareToRecord();
    // Starts (or goes on) recording; false when the file or the device fails.
    bool record();
    bool recordForDuration(double seconds);
    // Ends the recording and closes the file.
    void stop();
    bool isRecording() const { return recording_; }
    // Seconds recorded so far.
    double currentTime() const;

    // Takes a new reading for the power calls below.
    void updateMeters();
    // Power of the channel in dB (0 loudest, -160 silence); only channel 0 exists.
    float averagePowerForChannel(int channel) const;
    float peakPowerForChannel(int channel) const;

    std::string className() const override { return "AudioRecorder"; }

private:
    void received(std::span<const std::int16_t> samples);
    void finish(bool ok);

    std::filesystem::path url_;
    fd::Weak<AudioRecorderDelegate> delegate_;
    fd::Ref<AudioDevice> device_;
    CafWriter writer_;
    PowerMeter meter_;
    float average_ = kSilencePower;
    float peak_ = kSilencePower;
    double limit_ = 0;
    bool metering_ = false;
    bool recording_ = false;
};

} // namespace tov::media
