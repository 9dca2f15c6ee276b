// Named marks on files, kept as extended attributes in the "user." namespace.
// Where the file system has no extended attributes, a mark is kept instead as
// an empty marker file beside the file (".<file name>.<mark name>"), so marks
// still survive restarts; the first such fallback is reported to the platform
// log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

bool hasExtendedAttribute(const std::filesystem::path& file, std::string_view name);
// 0 on success, else the errno value.
int addExtendedAttribute(const std::filesystem::path& file, std::string_view name);
// A mark with a value (a marker file holds the value as its contents).
int setExtendedAttributeValue(const std::filesystem::path& file, std::string_view name, std::string_view value);
// The mark's value; nullopt when the file has no such mark.
std::optional<std::string> extendedAttributeValue(const std::filesystem::path& file, std::string_view name);
// 0 on success (an absent mark included), else the errno value.
int removeExtendedAttribute(const std::filesystem::path& file, std::string_view name);

// Marker files follow their file when it is renamed or deleted.
void moveExtendedAttributeMarker(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::string_view name);
void removeExtendedAttributeMarker(const std::filesystem::path& file, std::string_view name);

enum class ExtendedAttributeSupport { FileSystem, MarkerFilesOnly };
// Test seam: MarkerFilesOnly acts as a file system without extended
// attributes. Either setting reports the next fallback afresh.
void setExtendedAttributeSupport(ExtendedAttributeSupport support);

} // namespace tov
