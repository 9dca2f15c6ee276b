// Listing, naming, creating and pruning of log files.
#include "support/log/LogFileManagerDefault.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "security/Random.h"
#include "support/log/ExtendedAttributes.h"
#include "support/log/LogCore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace tov {

// Keeps log files in one folder, recognises them by name and prunes the oldest. The sorted lists
// build on sortedLogFileInfos(), which orders what a fresh scan of the folder finds; between calls
// only the folder path and the limit are kept. createNewLogFile() makes the file, records its
// creation date and then prunes, so the new file can already count as the one in use. Changing the
// limit prunes too: on the logging queue when the manager is held by a shared reference, else
// directly in the caller.
LogFileManagerDefault::LogFileManagerDefault(std::optional<std::string> logsDirectory)
    : logsDirectory_(logsDirectory && !logsDirectory->empty() ? std::move(*logsDirectory) : defaultLogsDirectory())
{
}

std::string LogFileManagerDefault::defaultLogsDirectory()
{
    return (fd::cachesDirectory() / "Logs").string();
}

std::string LogFileManagerDefault::logsDirectory()
{
    // Checked at each call, so a folder deleted while the program runs is made again by the next
    // listing or new file. A failure is only logged, and the path is returned all the same.
    if (!fd::directoryExists(logsDirectory_)) {
        if (auto made = fd::createDirectories(logsDirectory_); !made)
            fd::logWarning("FileLogManagerDefault: Error creating logsDirectory: %s", made.error().description().c_str());
    }
    return logsDirectory_;
}

bool LogFileManagerDefault::isLogFile(std::string_view fileName)
{
    // At least ten characters are needed, "log-" and six digits; without the length test "log-AB"
    // would pass, as substr() just returns the shorter rest. What follows the digits is not looked
    // at, so "log-00FFA1" and "log-00FFA1.txt" both count, while lower-case digits do not.
    if (!fileName.starts_with("log-") || fileName.size() <= 9)
        return false;
    return fileName.substr(4, 6).find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

std::string LogFileManagerDefault::generateShortUUID()
{
    if (auto uuid = sec::newUuidString(); uuid && uuid->size() >= 6)
        return uuid->substr(0, 6);
    // Without the system's random source, a weaker draw still names a file.
    static thread_local std::mt19937 draw{std::random_device{}()};
    char digits[8];
    // The mask leaves 24 bits, which "%06X" pads to exactly six digits: 255 gives "0000FF".
    std::snprintf(digits, sizeof digits, "%06X", static_cast<unsigned>(draw() & 0xFFFFFF));
    return digits;
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFilePaths()
{
    std::vector<std::string> paths;
    const std::filesystem::path directory = logsDirectory();
    std::error_code error;
    // With the error_code overload a folder that cannot be opened yields an end iterator, and so
    // an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::string name = entry.path().filename().string();
        if (isLogFile(name))
            paths.push_back((directory / name).string());
    }
    return paths;
}

std::vector<std::string> LogFileManagerDefault::unsortedLogFileNames()
{
    std::vector<std::string> names;
    for (const std::string& path : unsortedLogFilePaths())
        names.push_back(std::filesystem::path(path).filename().string());
    return names;
}

std::vector<fd::Ref<LogFileInfo>> LogFileManagerDefault::unsortedLogFileInfos()
{
    std::vector<fd::Ref<LogFileInfo>> infos;
    for (std::string& path : unsortedLogFilePaths())
        infos.push_back(LogFileInfo::logFileWithPath(std::move(path)));
    return infos;
}

std::vector<fd::Ref<LogFileInfo>> LogFileManagerDefault::sortedLogFileInfos()
{
    std::vector<fd::Ref<LogFileInfo>> infos = unsortedLogFileInfos();
    // Birth times come in coarse ticks: of files born in one tick, the one
    // still in use (not archived) counts as the newer.
    std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
        // Each info keeps its creation date after the first comparison, so sorting does not ask
        // the file system for it again and again.
        std::weak_ordering order = a->reverseCompareByCreationDate(*b);
        if (order != 0)
            return order < 0;
        return !a->isArchived() && b->isArchived();
    });
    return infos;
}

std::vector<std::string> LogFileManagerDefault::sortedLogFilePaths()
{
    std::vector<std::string> paths;
    for (const auto& info : sortedLogFileInfos())
        paths.push_back(info->filePath());
    return paths;
}

std::vector<std::string> LogFileManagerDefault::sortedLogFileNames()
{
    std::vector<std::string> names;
    for (const auto& info : sortedLogFileInfos())
        names.push_back(info->fileName());
    return names;
}

std::string LogFileManagerDefault::createNewLogFile()
{
    const std::filesystem::path directory = logsDirectory();
    for (;;) {
        const std::filesystem::path path = directory / ("log-" + generateShortUUID() + ".txt");
        // O_EXCL makes the call fail when the name is taken, so an existing log is never opened or
        // emptied; the loop then draws another name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0) {
            ::close(fd);
            // Must come before the pruning below, which sorts by creation date and, without birth
            // times, relies on this record.
            LogFileInfo::recordCreationDate(path.string(), fd::Date::now());
        }
        deleteOldLogFiles();
        return path.string();
    }
}

std::uint32_t LogFileManagerDefault::maximumNumberOfLogFiles()
{
    return maximumNumberOfLogFiles_.load();
}

void LogFileManagerDefault::setMaximumNumberOfLogFiles(std::uint32_t count)
{
    // exchange() returns the previous limit, so setting the same value again prunes nothing.
    if (maximumNumberOfLogFiles_.exchange(count) == count)
        return;
    auto self = std::static_pointer_cast<LogFileManagerDefault>(weak_from_this().lock());
    if (!self) {
        deleteOldLogFiles(); // not shared: nothing may run after its owner lets go
        return;
    }
    // The captured reference keeps the manager alive until the queued pruning has run.
    LogCore::loggingQueue()->async([self] { self->deleteOldLogFiles(); });
}

void LogFileManagerDefault::deleteOldLogFiles()
{
    const std::uint32_t keep = maximumNumberOfLogFiles();
    if (keep == 0)
        return;
    std::vector<fd::Ref<LogFileInfo>> infos = sortedLogFileInfos();
    auto archived = infos.begin();
    // Only the first entry can be the file in use; the ones after it count towards the limit.
    if (archived != infos.end() && !(*archived)->isArchived())
        ++archived; // the file in use
    if (static_cast<std::size_t>(infos.end() - archived) <= keep)
        return;
    // With a limit of 5 and eight files, the newest in use, seven count: `archived` is index 1,
    // deletion starts at index 6 and the two oldest go.
    for (auto it = archived + keep; it != infos.end(); ++it) {
        ::unlink((*it)->filePath().c_str());
        removeExtendedAttributeMarker((*it)->filePath(), LogFileInfo::kArchivedAttribute);
        removeExtendedAttributeMarker((*it)->filePath(), LogFileInfo::kCreatedAttribute);
    }
}

} // namespace tov
