// Recording to CAF from the sound device.
#include "media/AudioRecorder.h"

#include "media/AudioDevice.h"

namespace tov::media {

// Streams captured samples from the shared device into a CAF file. record() opens the writer if
// needed, then starts capture; each block arrives in received(), which trims it to the time limit,
// appends it and feeds the meter. Reaching the limit or failing to write goes through finish(),
// which stops and then tells the delegate, while a direct stop() tells nobody.
AudioRecorder::AudioRecorder(std::filesystem::path url) : url_(std::move(url)) {}

AudioRecorder::~AudioRecorder()
{
    if (recording_ && device_)
        device_->stopCapture();
}

bool AudioRecorder::prepareToRecord()
{
    if (writer_.isOpen())
        return true;
    return writer_.open(url_).ok();
}

bool AudioRecorder::record()
{
    if (recording_)
        return true;
    if (!prepareToRecord())
        return false;
    device_ = AudioDevice::shared();
    // A weak reference, so the capture handler does not keep the recorder alive and the destructor
    // can still run and stop the capture.
    fd::Weak<AudioRecorder> weak = std::static_pointer_cast<AudioRecorder>(shared_from_this());
    auto started = device_->startCapture([weak](std::span<const std::int16_t> samples) {
        if (auto self = weak.lock())
            self->received(samples);
    });
    if (!started)
        return false;
    recording_ = true;
    return true;
}

bool AudioRecorder::recordForDuration(double seconds)
{
    limit_ = seconds;
    return record();
}

void AudioRecorder::stop()
{
    if (recording_)
        device_->stopCapture();
    recording_ = false;
    (void)writer_.finish();
}

double AudioRecorder::currentTime() const
{
    return durationOf(writer_.sampleCount());
}

void AudioRecorder::received(std::span<const std::int16_t> samples)
{
    if (!recording_)
        return;
    if (limit_ > 0) {
        // Samples left before the limit: at 8000 Hz a 2 s limit is 16000, so with 15900 written
        // only the first 100 of this block are kept. The inner min stops the unsigned subtraction
        // from wrapping.
        auto room = static_cast<std::uint64_t>(limit_ * kSampleRate) - std::min<std::uint64_t>(
            writer_.sampleCount(), static_cast<std::uint64_t>(limit_ * kSampleRate));
        samples = samples.first(std::min<std::size_t>(samples.size(), room));
    }
    if (!writer_.append(samples)) {
        finish(false);
        return;
    }
    meter_.add(samples);
    if (limit_ > 0 && currentTime() >= limit_)
        finish(true);
}

void AudioRecorder::finish(bool ok)
{
    // Stopping first means the delegate finds the recorder idle and the writer closed.
    stop();
    if (auto delegate = delegate_.lock())
        delegate->audioRecorderDidFinishRecording(*this, ok);
}

void AudioRecorder::updateMeters()
{
    if (!metering_)
        return;
    average_ = meter_.averagePower();
    peak_ = meter_.peakPower();
}

float AudioRecorder::averagePowerForChannel(int channel) const
{
    return channel == 0 && metering_ ? average_ : kSilencePower;
}

float AudioRecorder::peakPowerForChannel(int channel) const
{
    return channel == 0 && metering_ ? peak_ : kSilencePower;
}

} // namespace tov::media
