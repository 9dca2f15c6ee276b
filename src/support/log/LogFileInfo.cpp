// Log-file facts from statx, the file's attributes and its extended attributes.
#include "support/log/LogFileInfo.h"

#include "foundation/Log.h"
#include "foundation/Value.h"
#include "support/log/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tov {

namespace {

// Answers questions about one log file by asking the file system on first need and keeping the
// answer in mutable members, which the const getters fill without a lock. The nested optionals
// tell a failed lookup from one not yet made, so failures are remembered too until reset(). The
// creation date comes from the birth time or, where there is none, from an extended attribute that
// recordCreationDate() writes; age and one of the two newest-first comparisons build on it. The
// archived mark is not cached but read at each call. renameFile() takes both attributes along and
// then clears the cached facts.
std::weak_ordering newerFirst(std::optional<fd::Date> mine, std::optional<fd::Date> theirs)
{
    // A missing date counts as 0, the start of 1970, so a file without one sorts behind those
    // dated later.
    double a = mine ? mine->secondsSince1970 : 0;
    double b = theirs ? theirs->secondsSince1970 : 0;
    // The swapped arguments put newer first: mine at 200 and theirs at 100 compares 100 with 200,
    // which is less, so mine comes first. std::weak_order also ranks NaN, where <=> on doubles
    // gives only a partial order.
    return std::weak_order(b, a);
}

const char* fileTypeName(fd::FileType type)
{
    switch (type) {
    case fd::FileType::Regular:
        return "NSFileTypeRegular";
    case fd::FileType::Directory:
        return "NSFileTypeDirectory";
    case fd::FileType::SymbolicLink:
        return "NSFileTypeSymbolicLink";
    case fd::FileType::Other:
        break;
    }
    return "NSFileTypeUnknown";
}

} // namespace

fd::Ref<LogFileInfo> LogFileInfo::logFileWithPath(std::string filePath)
{
    return fd::make<LogFileInfo>(std::move(filePath));
}

LogFileInfo::LogFileInfo(std::string filePath) : filePath_(std::move(filePath)) {}

const std::string& LogFileInfo::fileName() const
{
    if (!fileName_)
        fileName_ = std::filesystem::path(filePath_).filename().string();
    return *fileName_;
}

const std::optional<fd::FileAttributes>& LogFileInfo::fileAttributes() const
{
    // The outer optional says whether the file was asked, the inner one what came back. A failed
    // read is stored as an engaged outer with an empty inner, so it is not repeated before
    // reset().
    if (!fileAttributes_) {
        auto attributes = fd::fileAttributes(filePath_);
        fileAttributes_ = attributes ? std::optional<fd::FileAttributes>(*attributes) : std::nullopt;
    }
    return *fileAttributes_;
}

namespace {
std::atomic<bool> gNoBirthTimes{false};
} // namespace

void LogFileInfo::setBirthTimeSupport(BirthTimeSupport support)
{
    gNoBirthTimes.store(support == BirthTimeSupport::None);
}

void LogFileInfo::recordCreationDate(const std::string& filePath, fd::Date date)
{
    char text[32];
    // Six decimals keep microseconds, as in "1700000000.250000"; creationDate() reads the text
    // back with strtod.
    std::snprintf(text, sizeof text, "%.6f", date.secondsSince1970);
    if (int error = setExtendedAttributeValue(filePath, kCreatedAttribute, text); error != 0)
        fd::logWarning("LogFileInfo: setxattr(%s, %s): error = %i", std::string(kCreatedAttribute).c_str(),
                std::filesystem::path(filePath).filename().c_str(), error);
}

std::optional<fd::Date> LogFileInfo::creationDate() const
{
    if (creationDate_)
        return *creationDate_;
    struct statx st {};
    int result = ::statx(AT_FDCWD, filePath_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st);
    if (result != 0)
        result = -errno;
    else if (!(st.stx_mask & STATX_BTIME) || gNoBirthTimes.load(std::memory_order_relaxed))
        result = -ENOTSUP;
    // statx can succeed and still bring no birth time, which only stx_mask tells; that case and
    // the BirthTimeSupport::None switch both arrive here as -ENOTSUP. An error such as ENOENT
    // skips the recorded time.
    if (result == -ENOTSUP) {
        // No birth time here: the time recorded when the file was made.
        if (auto recorded = extendedAttributeValue(filePath_, kCreatedAttribute)) {
            char* end = nullptr;
            const double seconds = std::strtod(recorded->c_str(), &end);
            // strtod leaves `end` at the start when it finds no number; such a text is ignored and
            // the call goes on to the warning below.
            if (end != recorded->c_str()) {
                creationDate_ = fd::Date{seconds};
                return *creationDate_;
            }
        }
    }
    if (result != 0) {
        fd::logWarning("LogFileInfo: creationDate(%s): getattrlist result = %i", fileName().c_str(), result);
        // Stores "asked, but absent": the outer optional becomes engaged around an empty one, so
        // later calls neither ask nor warn again. Assigning std::nullopt would clear the outer one
        // instead.
        creationDate_ = std::optional<fd::Date>();
        return std::nullopt;
    }
    // Joins seconds and nanoseconds: 100 s and 250000000 ns become 100.25.
    creationDate_ = fd::Date{static_cast<double>(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec * 1e-9};
    return *creationDate_;
}

std::optional<fd::Date> LogFileInfo::modificationDate() const
{
    const auto& attributes = fileAttributes();
    if (!attributes)
        return std::nullopt;
    return attributes->modificationDate;
}

std::uint64_t LogFileInfo::fileSize() const
{
    // Zero doubles as "not known yet", so an empty or unreadable file is asked again at each call.
    // The free function is used rather than the cached attributes, which may date from when the
    // file was still empty.
    if (fileSize_ == 0) {
        if (auto attributes = fd::fileAttributes(filePath_))
            fileSize_ = attributes->size;
    }
    return fileSize_;
}

double LogFileInfo::age() const
{
    std::optional<fd::Date> created = creationDate();
    return created ? fd::Date::now().timeIntervalSince(*created) : 0;
}

bool LogFileInfo::isArchived() const
{
    return hasExtendedAttributeWithName(kArchivedAttribute);
}

void LogFileInfo::setIsArchived(bool archived)
{
    if (archived)
        addExtendedAttributeWithName(kArchivedAttribute);
    else
        removeExtendedAttributeWithName(kArchivedAttribute);
}

void LogFileInfo::reset()
{
    fileName_.reset();
    fileAttributes_.reset();
    creationDate_.reset();
}

void LogFileInfo::renameFile(std::string_view newName)
{
    // The same name keeps the file and the cached facts untouched.
    if (newName == fileName())
        return;
    const std::filesystem::path oldPath = filePath_;
    const std::filesystem::path newPath = oldPath.parent_path() / std::string(newName);
    std::error_code error;
    std::filesystem::rename(oldPath, newPath, error);
    if (error) {
        fd::logWarning("LogFileInfo: Error renaming file (%s): %s", fileName().c_str(), error.message().c_str());
    } else {
        // The marks follow only a successful rename, since otherwise the file still has its old
        // name.
        moveExtendedAttributeMarker(oldPath, newPath, kArchivedAttribute);
        moveExtendedAttributeMarker(oldPath, newPath, kCreatedAttribute);
    }
    filePath_ = newPath.string();
    // The cached name and attributes belong to the old path, so they must go once filePath_ has
    // changed. The warning above comes earlier and therefore still shows the old name.
    reset();
}

bool LogFileInfo::hasExtendedAttributeWithName(std::string_view name) const
{
    return hasExtendedAttribute(filePath_, name);
}

void LogFileInfo::addExtendedAttributeWithName(std::string_view name)
{
    if (int error = addExtendedAttribute(filePath_, name))
        fd::logWarning("LogFileInfo: setxattr(%.*s, %s): error = %i", static_cast<int>(name.size()), name.data(),
                fileName().c_str(), error);
}

void LogFileInfo::removeExtendedAttributeWithName(std::string_view name)
{
    if (int error = removeExtendedAttribute(filePath_, name))
        fd::logWarning("LogFileInfo: removexattr(%.*s, %s): error = %i", static_cast<int>(name.size()), name.data(),
                fileName().c_str(), error);
}

bool LogFileInfo::isEqual(const fd::Object& other) const
{
    const auto* info = dynamic_cast<const LogFileInfo*>(&other);
    // Comparing the exact types keeps equality symmetric between this class and any subclass.
    return info && typeid(*info) == typeid(*this) && info->filePath_ == filePath_;
}

std::size_t LogFileInfo::hash() const
{
    // Uses the path alone, as isEqual() does, so equal infos hash alike. renameFile() changes the
    // hash, so an info must not be renamed while it is a key in a hashed container.
    return std::hash<std::string>()(filePath_);
}

std::weak_ordering LogFileInfo::reverseCompareByCreationDate(const LogFileInfo& other) const
{
    return newerFirst(creationDate(), other.creationDate());
}

std::weak_ordering LogFileInfo::reverseCompareByModificationDate(const LogFileInfo& other) const
{
    return newerFirst(modificationDate(), other.modificationDate());
}

std::string LogFileInfo::description() const
{
    // Facts that are absent or zero are left out, so an empty file shows no "fileSize" and an
    // unarchived one no "isArchived".
    fd::DictionaryBuilder facts;
    facts.set("filePath", filePath_);
    facts.set("fileName", fileName());
    if (const auto& attributes = fileAttributes()) {
        facts.set("fileAttributes", fd::Value::dictionary({
                                        {"NSFileType", fileTypeName(attributes->type)},
                                        {"NSFileSize", attributes->size},
                                        {"NSFileModificationDate", attributes->modificationDate},
                                        {"NSFilePosixPermissions", static_cast<std::uint64_t>(attributes->permissions)},
                                    }));
    }
    if (auto created = creationDate())
        facts.set("creationDate", *created);
    if (auto modified = modificationDate())
        facts.set("modificationDate", *modified);
    if (std::uint64_t size = fileSize())
        facts.set("fileSize", size);
    if (double seconds = age(); seconds != 0)
        facts.set("age", seconds);
    if (isArchived())
        facts.set("isArchived", true);
    return facts.build().description();
}

} // namespace tov
