// File-backed sound device on the program clock.
#include "media/FileAudioDevice.h"

#include "dispatch/Clock.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "media/CafFile.h"
#include "media/WaveFile.h"

#include <algorithm>

namespace tov::media {

// Imitates a sound device with files and timers. Capture loads the whole input up front, and a
// repeating timer passes it on frame by frame; playback is a one-shot timer as long as the samples
// last. Both timer callbacks hold the device weakly, so a pending timer does not keep it alive.
// Starting either one first stops its predecessor.
FileAudioDevice::FileAudioDevice(std::filesystem::path input, std::filesystem::path output)
    : input_(std::move(input)), output_(std::move(output))
{
}

FileAudioDevice::~FileAudioDevice()
{
    if (captureTimer_)
        captureTimer_->invalidate();
    if (playbackTimer_)
        playbackTimer_->invalidate();
}

fd::ErrorOr<void> FileAudioDevice::startCapture(CaptureHandler handler)
{
    stopCapture();
    source_.clear();
    sourceAt_ = 0;
    if (!input_.empty()) {
        auto bytes = fd::readFile(input_);
        if (!bytes)
            return bytes.error();
        auto wave = readWave(*bytes);
        if (!wave)
            return wave.error();
        // Checked before decoding, because samplesFromLE16() would take bytes of any other format
        // for 16-bit samples.
        if (!wave->isProgramFormat())
            return fd::Error::withDescription(kMediaErrorDomain, 3, "capture file is not 8 kHz mono 16-bit PCM");
        source_ = samplesFromLE16(wave->data);
    }
    std::weak_ptr<FileAudioDevice> weak = shared_from_this();
    captureTimer_ = dispatch::Timer::scheduled(durationOf(kSamplesPerFrame), dispatch::Repeats::Yes,
                                               [weak, handler = std::move(handler)](dispatch::Timer&) {
        auto self = weak.lock();
        if (!self)
            return;
        // Starts as silence and is overwritten by what the source still has. With 160-sample
        // frames and a 200-sample source, the first tick takes 160, the second 40 followed by 120
        // zeros, and later ones take none.
        Samples frame(kSamplesPerFrame, 0);
        std::size_t take = std::min(kSamplesPerFrame, self->source_.size() - self->sourceAt_);
        std::copy_n(self->source_.begin() + static_cast<long>(self->sourceAt_), take, frame.begin());
        self->sourceAt_ += take;
        handler(frame);
    });
    return {};
}

void FileAudioDevice::stopCapture()
{
    if (captureTimer_)
        captureTimer_->invalidate();
    captureTimer_.reset();
}

bool FileAudioDevice::isCapturing() const
{
    return captureTimer_ && captureTimer_->isValid();
}

fd::ErrorOr<void> FileAudioDevice::startPlayback(Samples samples, PlaybackFinished finished)
{
    // Must come before playing_ is replaced: stopping writes out the played part of the old
    // samples.
    stopPlayback();
    ++playbacks_;
    playing_ = std::move(samples);
    playbackStart_ = dispatch::Clock::now();
    std::weak_ptr<FileAudioDevice> weak = shared_from_this();
    playbackTimer_ = dispatch::Timer::scheduled(durationOf(playing_.size()), dispatch::Repeats::No,
                                                [weak, finished = std::move(finished)](dispatch::Timer&) {
        auto self = weak.lock();
        if (!self)
            return;
        // Cleared before finished runs, so the callback sees the device idle, and a playback it
        // starts does not write the old samples out a second time.
        self->playbackTimer_.reset();
        self->writePlayed(self->playing_.size());
        if (finished)
            finished(true);
    });
    return {};
}

void FileAudioDevice::stopPlayback()
{
    // With no timer there is nothing to write, so the output of a playback that already ended is
    // left alone.
    if (!playbackTimer_)
        return;
    // The finished callback goes unused on this path; a stopped playback does not report its end.
    playbackTimer_->invalidate();
    playbackTimer_.reset();
    // Elapsed time as a sample count: 0.5 s at 8000 Hz is 4000. It is then held between zero and
    // the number of samples, so writePlayed() stays within playing_.
    double played = (dispatch::Clock::now() - playbackStart_) * kSampleRate;
    writePlayed(std::min(playing_.size(), static_cast<std::size_t>(std::max(0.0, played))));
}

bool FileAudioDevice::isPlaying() const
{
    return playbackTimer_ != nullptr;
}

void FileAudioDevice::writePlayed(std::size_t count)
{
    if (output_.empty())
        return;
    (void)fd::writeFileAtomically(output_, writeWave(std::span(playing_.data(), count)));
}

} // namespace tov::media
