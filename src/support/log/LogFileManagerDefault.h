// The default log-file manager: files "log-XXXXXX.txt" (six upper-case hex
// digits) directly in a logs folder, by default "Logs" in the caches folder;
// keeps a number of archived files besides the one in use.
#pragma once

#include "foundation/Object.h"
#include "support/log/LogFileManager.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class LogFileManagerDefault : public fd::Object, public LogFileManager {
public:
    // `logsDirectory` absent or empty: the default folder.
    explicit LogFileManagerDefault(std::optional<std::string> logsDirectory = std::nullopt);

    std::string logsDirectory() override;
    std::vector<std::string> unsortedLogFilePaths() override;
    std::vector<std::string> unsortedLogFileNames() override;
    std::vector<fd::Ref<LogFileInfo>> unsortedLogFileInfos() override;
    std::vector<std::string> sortedLogFilePaths() override;
    std::vector<std::string> sortedLogFileNames() override;
    std::vector<fd::Ref<LogFileInfo>> sortedLogFileInfos() override;
    std::string createNewLogFile() override;
    std::uint32_t maximumNumberOfLogFiles() override;
    // A new value prunes on the logging queue.
    void setMaximumNumberOfLogFiles(std::uint32_t count) override;

    static std::string defaultLogsDirectory();
    static bool isLogFile(std::string_view fileName);
    static std::string generateShortUUID();
    // Deletes the oldest archived files beyond the maximum; the file in use
    // (the newest, when not archived) never counts.
    void deleteOldLogFiles();

private:
    std::atomic<std::uint32_t> maximumNumberOfLogFiles_{5};
    const std::string logsDirectory_;
};

} // namespace tov
