// The file logger: appends each record as a line to the current log file,
// finishes the file (marking it archived) when it reaches a size or an age
// limit, and leaves naming, listing and pruning to its log-file manager.
// Failures of the file system go to the platform log; logging goes on.
#pragma once

#include "dispatch/TimerSource.h"
#include "support/log/AbstractLogger.h"
#include "support/log/LogFileInfo.h"
#include "support/log/LogFileManager.h"

#include <cstdint>

namespace tov {

class FileLogger : public AbstractLogger {
public:
    static constexpr std::uint64_t kDefaultMaximumFileSize = 1024 * 1024;
    static constexpr double kDefaultRollingFrequency = 60 * 60 * 24;

    // A null manager means a new LogFileManagerDefault.
    explicit FileLogger(fd::Ref<LogFileManager> logFileManager = nullptr);
    ~FileLogger() override;

    // Size at which a file is finished; 0: no limit.
    std::uint64_t maximumFileSize();
    void setMaximumFileSize(std::uint64_t bytes);
    // Age at which a file is finished; 0 or less: no limit.
    double rollingFrequency();
    void setRollingFrequency(double seconds);

    // Finishes the current file; the next record starts a new one.
    void rollLogFile();

    const fd::Ref<LogFileManager>& logFileManager() const { return logFileManager_; }

    void logMessage(const fd::Ref<LogMessage>& message) override;
    void willRemoveLogger() override;
    void willLogBatch() override { batching_ = true; }
    void didLogBatch() override;
    std::string loggerName() override { return "logcore.queue.fileLogger"; }

    // Logger queue only: the file being written, found or made on first use.
    fd::Ref<LogFileInfo> currentLogFileInfo();

private:
    // All on the logger queue.
    int currentLogFileHandle();
    void rollLogFileNow();
    void maybeRollLogFileDueToAge();
    void maybeRollLogFileDueToSize();
    void scheduleTimerToRollLogFileDueToAge();
    void cancelRollingTimer();
    void closeHandle();
    // Writes the lines held during a run.
    void writePending();

    const fd::Ref<LogFileManager> logFileManager_;
    fd::Ref<LogFileInfo> currentLogFileInfo_;
    int currentLogFileHandle_ = -1;
    // Offset of the file's end, lines held in `pending_` included.
    std::uint64_t currentOffset_ = 0;
    bool batching_ = false;
    std::string pending_;
    fd::Ref<dispatch::TimerSource> rollingTimer_;
    std::uint64_t maximumFileSize_ = kDefaultMaximumFileSize;
    double rollingFrequency_ = kDefaultRollingFrequency;
};

} // namespace tov
