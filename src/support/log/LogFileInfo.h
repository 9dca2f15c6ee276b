// The facts of one log file: path, name, attributes, creation and
// modification dates, size, age and whether it is archived. All but the path
// are read from the file system on first use and kept.
#pragma once

#include "foundation/Date.h"
#include "foundation/FileUtil.h"
#include "foundation/Object.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class LogFileInfo : public fd::Object {
public:
    // The extended attribute that marks a finished file; the only record of archiving.
    static constexpr std::string_view kArchivedAttribute = "logcore.log.archived";
    // The creation time (seconds since 1970, as text) recorded when a file is
    // made, for file systems that keep no birth time.
    static constexpr std::string_view kCreatedAttribute = "logcore.log.created";
    static void recordCreationDate(const std::string& filePath, fd::Date date);
    // Test seam: None acts as a file system without birth times.
    enum class BirthTimeSupport { FileSystem, None };
    static void setBirthTimeSupport(BirthTimeSupport support);

    static fd::Ref<LogFileInfo> logFileWithPath(std::string filePath);
    explicit LogFileInfo(std::string filePath);

    const std::string& filePath() const { return filePath_; }
    const std::string& fileName() const;
    const std::optional<fd::FileAttributes>& fileAttributes() const;
    // From the file's birth time, else the time recorded when it was made;
    // absent (and reported) without either.
    std::optional<fd::Date> creationDate() const;
    std::optional<fd::Date> modificationDate() const;
    // Kept once not zero.
    std::uint64_t fileSize() const;
    // Seconds since the creation date; 0 without one.
    double age() const;

    bool isArchived() const;
    void setIsArchived(bool archived);

    // Forgets the cached name, attributes and dates (the size stays).
    void reset();
    // Moves the file within its folder; the info then refers to the new path
    // even when the move failed (which is reported).
    void renameFile(std::string_view newName);

    bool hasExtendedAttributeWithName(std::string_view name) const;
    void addExtendedAttributeWithName(std::string_view name);
    void removeExtendedAttributeWithName(std::string_view name);

    bool isEqual(const fd::Object& other) const override;
    std::size_t hash() const override;
    // Newer files order first.
    std::weak_ordering reverseCompareByCreationDate(const LogFileInfo& other) const;
    std::weak_ordering reverseCompareByModificationDate(const LogFileInfo& other) const;
    std::string description() const override;

private:
    std::string filePath_;
    mutable std::optional<std::string> fileName_;
    mutable std::optional<std::optional<fd::FileAttributes>> fileAttributes_;
    mutable std::optional<std::optional<fd::Date>> creationDate_;
    mutable std::uint64_t fileSize_ = 0;
};

} // namespace tov
