// The contract of a log-file manager: where log files live, how they are
// listed and named, and how many archived ones are kept.
#pragma once

#include "foundation/Object.h"
#include "support/log/LogFileInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tov {

class LogFileManager {
public:
    virtual ~LogFileManager() = default;

    virtual std::string logsDirectory() = 0;
    virtual std::vector<std::string> unsortedLogFilePaths() = 0;
    virtual std::vector<std::string> unsortedLogFileNames() = 0;
    virtual std::vector<fd::Ref<LogFileInfo>> unsortedLogFileInfos() = 0;
    // Newest first, by creation date.
    virtual std::vector<std::string> sortedLogFilePaths() = 0;
    virtual std::vector<std::string> sortedLogFileNames() = 0;
    virtual std::vector<fd::Ref<LogFileInfo>> sortedLogFileInfos() = 0;
    // Creates a new empty log file and returns its path.
    virtual std::string createNewLogFile() = 0;
    // How many archived files are kept; 0 keeps all.
    virtual std::uint32_t maximumNumberOfLogFiles() = 0;
    virtual void setMaximumNumberOfLogFiles(std::uint32_t count) = 0;

    // Told when a file found at start is archived, and when the file in use
    // is finished and archived.
    virtual void didArchiveLogFile(const std::string& /*path*/) {}
    virtual void didRollAndArchiveLogFile(const std::string& /*path*/) {}
};

} // namespace tov
