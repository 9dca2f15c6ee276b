// Voice recording with metering and the conversion to AMR.
#include "chat/RecordAudio.h"

#include "chat/VoiceConversion.h"
#include "dispatch/Clock.h"
#include "dispatch/Timer.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "media/AudioSession.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tov {

namespace {

// Records a voice to a temporary CAF file, meters it while it runs and turns it into AMR on stop.
// startRecord makes the file, starts the recorder and then a repeating timer that passes levels to
// the delegate. stopRecord and cancelRecord both end the timer and delete the file; only
// stopRecord reads it back first.
constexpr double kRecordLimitSeconds = 65.0;
constexpr double kMeterInterval = 0.05;
// Seconds between 1970 and the platform's reference date, 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

// A new empty file in the temporary folder, named after the time in
// milliseconds since the reference date; made by mkstemps so that no other
// process can slip a file in under the same name.
std::filesystem::path recordTmpFile()
{
    double ms = (dispatch::Clock::wallNow().secondsSince1970 - kReferenceDateOffset) * 1000.0;
    char name[64];
    std::snprintf(name, sizeof name, "%.0f-XXXXXX.caf", ms);
    std::string path = (fd::temporaryDirectory() / name).string();
    // The 4 is the length of ".caf", which mkstemps needs to find the X's before it. They are
    // replaced inside `path` itself, so the returned path is the real name.
    int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

} // namespace

RecordAudio::RecordAudio()
{
    auto& session = media::AudioSession::shared();
    session.setCategory(media::AudioCategory::PlayAndRecord);
    session.overrideOutputToSpeaker(true);
    session.setActive(true);
}

RecordAudio::~RecordAudio()
{
    stopMeterTimer();
    if (recorder_ && recorder_->isRecording())
        recorder_->stop();
}

int RecordAudio::levelForPower(double p)
{
    // Upper bounds, each included in its level. A reading of -6 dB is a ratio of about 0.50, which
    // first fits under 0.55 at index 5 and gives level 6; 0 dB is 1.0, passes them all and gives
    // 8.
    static constexpr double kSteps[] = {0, 0.1, 0.2, 0.3, 0.4, 0.55, 0.7};
    for (int i = 0; i < 7; ++i) {
        if (p <= kSteps[i])
            return i + 1;
    }
    return 8;
}

bool RecordAudio::startRecord()
{
    // A running recording is stopped before its file is removed and replaced; its sound is
    // discarded.
    if (recorder_ && recorder_->isRecording())
        recorder_->stop();
    removeTmpFile();
    recordedTmpFile_ = recordTmpFile();
    if (recordedTmpFile_.empty()) {
        fd::logWarning("record file could not be made");
        return false;
    }
    recorder_ = std::make_shared<media::AudioRecorder>(recordedTmpFile_);
    recorder_->setDelegate(std::static_pointer_cast<RecordAudio>(shared_from_this()));
    recorder_->setMeteringEnabled(true);
    recorder_->prepareToRecord();
    stopMeterTimer();
    if (!recorder_->recordForDuration(kRecordLimitSeconds)) {
        fd::logWarning("record could not start");
        removeTmpFile();
        return false;
    }
    // The timer holds the recorder object weakly, so a repeating timer does not keep it alive.
    fd::Weak<RecordAudio> weak = std::static_pointer_cast<RecordAudio>(shared_from_this());
    timer_ = dispatch::Timer::scheduled(kMeterInterval, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        auto self = weak.lock();
        if (!self || !self->recorder_)
            return;
        self->recorder_->updateMeters();
        double p = std::pow(10.0, 0.05 * self->recorder_->averagePowerForChannel(0));
        if (auto delegate = self->delegate_.lock())
            delegate->updateMeters(*self->recorder_, levelForPower(p));
    });
    return true;
}

std::optional<std::string> RecordAudio::stopRecord()
{
    stopMeterTimer();
    if (!recorder_ || !recorder_->isRecording()) {
        removeTmpFile();
        return std::nullopt;
    }
    recorder_->stop();
    // Read after the recorder has stopped and before the file is removed, so the order of these
    // three steps matters.
    auto caf = fd::readFile(recordedTmpFile_);
    removeTmpFile();
    if (!caf)
        return std::nullopt;
    std::optional<std::string> amr = encodeCafToAmr(*caf, 1, 16);
    // A header alone is a voice message of no sound.
    if (amr && amr->size() <= kAmrFileHeader.size())
        return std::nullopt;
    return amr;
}

void RecordAudio::cancelRecord()
{
    if (recorder_ && recorder_->isRecording())
        recorder_->stop();
    stopMeterTimer();
    removeTmpFile();
}

void RecordAudio::stopMeterTimer()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void RecordAudio::removeTmpFile()
{
    if (!recordedTmpFile_.empty())
        (void)fd::removeItem(recordedTmpFile_);
    // Cleared even if the removal failed, which makes a second call harmless.
    recordedTmpFile_.clear();
}

} // namespace tov
