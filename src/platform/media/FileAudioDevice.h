// A sound device for tests: capture reads a WAVE file and hands out its
// samples in 20 ms steps on the program clock (a virtual clock in tests);
// once the file is used up it goes on with silence, as a quiet microphone
// would. Playback takes as long on the clock as the samples last and writes
// what was played to the output WAVE file when it ends or is stopped.
#pragma once

#include "media/AudioDevice.h"

#include <filesystem>
#include <memory>

namespace tov::dispatch {
class Timer;
}

namespace tov::media {

class FileAudioDevice : public AudioDevice, public std::enable_shared_from_this<FileAudioDevice> {
public:
    // Either path may be empty: capture then gives silence, playback writes nothing.
    FileAudioDevice(std::filesystem::path input, std::filesystem::path output);
    ~FileAudioDevice() override;

    fd::ErrorOr<void> startCapture(CaptureHandler handler) override;
    void stopCapture() override;
    fd::ErrorOr<void> startPlayback(Samples samples, PlaybackFinished finished) override;
    void stopPlayback() override;

    bool isCapturing() const;
    bool isPlaying() const;
    // Number of playbacks started so far.
    int playbackCount() const { return playbacks_; }

private:
    void writePlayed(std::size_t count);

    std::filesystem::path input_;
    std::filesystem::path output_;
    Samples source_;
    std::size_t sourceAt_ = 0;
    std::shared_ptr<dispatch::Timer> captureTimer_;
    std::shared_ptr<dispatch::Timer> playbackTimer_;
    Samples playing_;
    double playbackStart_ = 0;
    int playbacks_ = 0;
};

} // namespace tov::media
