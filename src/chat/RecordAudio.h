// The voice recorder of the chat: records 8 kHz mono 16-bit PCM to a
// temporary CAF file, reports a level from 1 to 8 every 50 ms, and on stop
// hands back the recording as an AMR file. Main thread only.
#pragma once

#include "foundation/Object.h"
#include "media/AudioRecorder.h"

#include <memory>
#include <optional>
#include <string>

namespace tov::dispatch {
class Timer;
}

namespace tov {

class RecordAudioDelegate {
public:
    virtual ~RecordAudioDelegate() = default;
    virtual void updateMeters(media::AudioRecorder& /*recorder*/, int /*level*/) {}
};

class RecordAudio : public fd::Object, public media::AudioRecorderDelegate {
public:
    RecordAudio();
    ~RecordAudio() override;

    void setDelegate(fd::Weak<RecordAudioDelegate> delegate) { delegate_ = std::move(delegate); }
    // False when nothing records (no capture device, no file for it).
    bool startRecord();
    // The AMR file of the recording; nothing when nothing is recording (the
    // 65 s limit ended it), it cannot be converted or it holds no frame.
    std::optional<std::string> stopRecord();
    void cancelRecord();

    // The meter level of a power ratio p (10^(dB/20)): 1 to 8.
    static int levelForPower(double p);

    const fd::Ref<media::AudioRecorder>& recorder() const { return recorder_; }
    const std::filesystem::path& recordedTmpFile() const { return recordedTmpFile_; }

    std::string className() const override { return "RecordAudio"; }

private:
    void stopMeterTimer();
    void removeTmpFile();

    std::filesystem::path recordedTmpFile_;
    fd::Ref<media::AudioRecorder> recorder_;
    std::shared_ptr<dispatch::Timer> timer_;
    fd::Weak<RecordAudioDelegate> delegate_;
};

} // namespace tov
