// Small helpers of the mapper: documents paths, the database date format and
// the blank-text test.
#pragma once

#include "foundation/Date.h"
#include "foundation/DateFormat.h"
#include "foundation/Value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class OrmUtils {
public:
    OrmUtils() = delete;

    static std::filesystem::path getDocumentPath();
    // documents/dir, created with its parents when missing (a failure is
    // logged as "create dir error: ..." and the path answered anyway).
    static std::filesystem::path getDirectoryForDocuments(std::string_view dir);
    static std::filesystem::path getPathForDocuments(std::string_view name);
    static std::filesystem::path getPathForDocuments(std::string_view name, std::string_view inDir);
    static bool isFileExists(const std::filesystem::path& path);
    static void deleteWithFilepath(const std::filesystem::path& path);
    static std::vector<std::string> getFilenamesWithDir(const std::filesystem::path& dir);
    // True for nil, anything that is not text, and blank text.
    static bool checkStringIsEmpty(const fd::Value& value);
    // Whether the text is empty after trimming white space and newlines.
    static bool isBlank(std::string_view text);
    static std::string getTrimStringWithString(std::string_view text);

    // "yyyy-MM-dd HH:mm:ss" in the device's zone, POSIX digits.
    static std::shared_ptr<const fd::DateFormatter> getDBDateFormat();
    static std::string stringWithDate(fd::Date date);
    static std::optional<fd::Date> dateWithString(std::string_view text);
};

} // namespace tov
