// Writing, size and age checks, rolling and the age timer of the file logger.
#include "support/log/FileLogger.h"

#include "foundation/Log.h"
#include "support/log/LogFileFormatterDefault.h"
#include "support/log/LogFileManagerDefault.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tov {

namespace {

// Writes everything; false when the file system refused.
bool writeAll(int fd, std::string_view bytes)
{
    // A write may take fewer bytes than offered: if 60 of 100 go out, the next round offers the
    // remaining 40.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // Interrupted by a signal before anything was written, so the same bytes are offered
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The age timer fires when the wall clock reaches the rolling moment; rounding
// between the two clocks must not make it miss by a hair and fire again at once.
constexpr double kClockSlack = 1e-3;

} // namespace

FileLogger::FileLogger(fd::Ref<LogFileManager> logFileManager)
    : AbstractLogger("logcore.queue.fileLogger"),
      logFileManager_(logFileManager ? std::move(logFileManager) : fd::make<LogFileManagerDefault>())
{
    // Set directly, because nothing else shares the logger yet; didAddToLogger() is not called for
    // this one.
    formatter_ = std::make_shared<LogFileFormatterDefault>();
}

FileLogger::~FileLogger()
{
    // Writes held lines and closes the file without archiving it, so a later logger can go on with
    // it.
    closeHandle();
    cancelRollingTimer();
}

std::uint64_t FileLogger::maximumFileSize()
{
    return readSetting([this] { return maximumFileSize_; });
}

void FileLogger::setMaximumFileSize(std::uint64_t bytes)
{
    changeSetting(
        [this, bytes] {
            maximumFileSize_ = bytes;
            // A lowered limit applies to the open file at once: with 600 bytes written, a new
            // limit of 500 finishes it here.
            maybeRollLogFileDueToSize();
        },
        WhenOnLoggerQueue::Queue);
}

double FileLogger::rollingFrequency()
{
    return readSetting([this] { return rollingFrequency_; });
}

void FileLogger::setRollingFrequency(double seconds)
{
    changeSetting(
        [this, seconds] {
            rollingFrequency_ = seconds;
            // Finishes a file already past the new age, else moves the timer; a frequency of 0
            // just cancels it.
            maybeRollLogFileDueToAge();
        },
        WhenOnLoggerQueue::Queue);
}

void FileLogger::rollLogFile()
{
    performOnLoggerQueue([this] { rollLogFileNow(); });
}

void FileLogger::logMessage(const fd::Ref<LogMessage>& message)
{
    // Formatting comes first, so a dropped record neither opens nor creates a file.
    FormattedLog formatted = format(*message);
    if (formatted.isDropped())
        return;
    auto appendLine = [&formatted, &message](std::string& out) {
        const std::size_t start = out.size();
        fd::appendRedactedSecrets(out, formatted.text(*message));
        // The size test matters while batching: `out` may end in the previous line's break, which
        // must not pass for this one's. With nothing redacted, "ab" and "ab\n" both add 3 bytes
        // and an empty text adds 1.
        if (out.size() == start || out.back() != '\n')
            out.push_back('\n');
        return out.size() - start;
    };
    // Must come before the offset is advanced, because opening the file resets `currentOffset_` to
    // the file's end.
    int fd = currentLogFileHandle();
    if (fd >= 0 && batching_) {
        currentOffset_ += appendLine(pending_);
    } else if (fd >= 0) {
        std::string line;
        appendLine(line);
        if (writeAll(fd, line))
            currentOffset_ += line.size();
    }
    // Checked after the line is counted, so a record is never split between files and a file may
    // pass the limit by part of its last line.
    maybeRollLogFileDueToSize();
}

void FileLogger::didLogBatch()
{
    writePending();
    batching_ = false;
}

void FileLogger::writePending()
{
    if (pending_.empty())
        return;
    // Held lines were counted when they were appended, so a failure takes their bytes back; the
    // minimum keeps the unsigned offset from wrapping below 0. The lines are discarded either way,
    // not retried.
    if (currentLogFileHandle_ < 0 || !writeAll(currentLogFileHandle_, pending_))
        currentOffset_ -= std::min<std::uint64_t>(currentOffset_, pending_.size());
    pending_.clear();
}

void FileLogger::willRemoveLogger()
{
    // Removal archives an open file, unlike destruction, which only closes it.
    rollLogFileNow();
}

fd::Ref<LogFileInfo> FileLogger::currentLogFileInfo()
{
    if (currentLogFileInfo_)
        return currentLogFileInfo_;
    std::vector<fd::Ref<LogFileInfo>> infos = logFileManager_->sortedLogFileInfos();
    // Only the front entry, taken as the newest, can be continued, and only while it is not
    // archived.
    if (!infos.empty() && !infos.front()->isArchived()) {
        const fd::Ref<LogFileInfo>& newest = infos.front();
        // Reaching the limit is enough: with the default of 1048576 bytes, a file of exactly that
        // size is full and one of 1048575 is continued.
        bool full = maximumFileSize_ > 0 && newest->fileSize() >= maximumFileSize_;
        bool old = rollingFrequency_ > 0 && newest->age() >= rollingFrequency_;
        if (!full && !old) {
            currentLogFileInfo_ = newest;
            return currentLogFileInfo_;
        }
        newest->setIsArchived(true);
        logFileManager_->didArchiveLogFile(newest->filePath());
    }
    currentLogFileInfo_ = LogFileInfo::logFileWithPath(logFileManager_->createNewLogFile());
    return currentLogFileInfo_;
}

int FileLogger::currentLogFileHandle()
{
    if (currentLogFileHandle_ >= 0)
        return currentLogFileHandle_;
    const std::string path = currentLogFileInfo()->filePath();
    // There is no O_CREAT, as making files is the manager's job, and no O_APPEND, so the seek
    // below is what keeps existing lines from being overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // The file was never made (say the folder was not writable yet): the
        // next message asks the manager for a new file instead of this path.
        currentLogFileInfo_ = nullptr;
        return -1;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    currentOffset_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    currentLogFileHandle_ = fd;
    scheduleTimerToRollLogFileDueToAge();
    return fd;
}

void FileLogger::maybeRollLogFileDueToSize()
{
    if (maximumFileSize_ > 0 && currentLogFileHandle_ >= 0 && currentOffset_ >= maximumFileSize_)
        rollLogFileNow();
}

void FileLogger::maybeRollLogFileDueToAge()
{
    // With a frequency of 60 seconds, a timer firing at age 59.9995 still finishes the file, since
    // 59.9995 + 0.001 exceeds 60.
    if (rollingFrequency_ > 0 && currentLogFileInfo_ && currentLogFileInfo_->age() + kClockSlack >= rollingFrequency_) {
        rollLogFileNow();
        return;
    }
    scheduleTimerToRollLogFileDueToAge();
}

void FileLogger::scheduleTimerToRollLogFileDueToAge()
{
    // Cancelling first keeps the logger to one timer at most, and leaves none when the checks
    // below return early.
    cancelRollingTimer();
    if (!currentLogFileInfo_ || rollingFrequency_ <= 0)
        return;
    std::optional<fd::Date> created = currentLogFileInfo_->creationDate();
    if (!created)
        return;
    rollingTimer_ = dispatch::TimerSource::make(loggerQueue());
    // The logger owns the timer and the timer its handler, so a strong reference here would be a
    // cycle that keeps both alive.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    rollingTimer_->setEventHandler([weak] {
        if (auto self = std::static_pointer_cast<FileLogger>(weak.lock()))
            self->maybeRollLogFileDueToAge();
    });
    // Counted from the file's creation, not from now: a file taken up again 20 hours after its
    // creation is due in 4 hours at the default frequency of 24.
    rollingTimer_->setTimer(created->addingSeconds(rollingFrequency_), dispatch::kForever, 1e-9);
    rollingTimer_->resume();
}

void FileLogger::cancelRollingTimer()
{
    if (!rollingTimer_)
        return;
    rollingTimer_->cancel();
    rollingTimer_ = nullptr;
}

void FileLogger::closeHandle()
{
    // Held lines belong to this file, so they must go out while its descriptor is still open.
    writePending();
    if (currentLogFileHandle_ < 0)
        return;
    ::fsync(currentLogFileHandle_);
    ::close(currentLogFileHandle_);
    currentLogFileHandle_ = -1;
}

void FileLogger::rollLogFileNow()
{
    // With no open file there is nothing to finish, so repeated calls do nothing.
    if (currentLogFileHandle_ < 0)
        return;
    // Closing first means the held lines have been written or given up before the file is marked
    // archived and handed to the manager.
    closeHandle();
    if (currentLogFileInfo_) {
        currentLogFileInfo_->setIsArchived(true);
        logFileManager_->didRollAndArchiveLogFile(currentLogFileInfo_->filePath());
    }
    // Forgetting the file makes the next record look for or create another; the timer belonged to
    // the finished file, and opening the next one sets a new timer.
    currentLogFileInfo_ = nullptr;
    cancelRollingTimer();
}

} // namespace tov
