// Mapper helpers over the foundation's paths, files and date formats.
#include "storage/OrmUtils.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

#include <system_error>

namespace tov {

// Builds paths under the documents directory, tests and trims text, and turns dates into the
// database's text form and back. The path helpers all start from getDocumentPath, and only those
// that go through getDirectoryForDocuments can create a folder. Both date conversions take their
// formatter from getDBDateFormat, so text written by one is read back with the same pattern and
// zone.
std::filesystem::path OrmUtils::getDocumentPath()
{
    return fd::documentsDirectory();
}

std::filesystem::path OrmUtils::getDirectoryForDocuments(std::string_view dir)
{
    std::filesystem::path path = getDocumentPath() / dir;
    if (!fd::directoryExists(path)) {
        fd::ErrorOr<void> made = fd::createDirectories(path);
        if (!made)
            fd::logError("create dir error: %s", made.error().description().c_str());
    }
    return path;
}

std::filesystem::path OrmUtils::getPathForDocuments(std::string_view name)
{
    return getDocumentPath() / name;
}

std::filesystem::path OrmUtils::getPathForDocuments(std::string_view name, std::string_view inDir)
{
    return getDirectoryForDocuments(inDir) / name;
}

bool OrmUtils::isFileExists(const std::filesystem::path& path)
{
    return fd::fileExists(path);
}

void OrmUtils::deleteWithFilepath(const std::filesystem::path& path)
{
    (void)fd::removeItem(path);
}

std::vector<std::string> OrmUtils::getFilenamesWithDir(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be opened gives an end iterator, so
    // the answer is an empty list and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

bool OrmUtils::checkStringIsEmpty(const fd::Value& value)
{
    // The type test comes first, so text() is only asked of a value that is text.
    return !value.isText() || isBlank(value.text());
}

bool OrmUtils::isBlank(std::string_view text)
{
    return fd::text::trim(text, fd::text::CharacterSet::WhitespaceAndNewlines).empty();
}

std::string OrmUtils::getTrimStringWithString(std::string_view text)
{
    return std::string(fd::text::trim(text, fd::text::CharacterSet::WhitespaceAndNewlines));
}

std::shared_ptr<const fd::DateFormatter> OrmUtils::getDBDateFormat()
{
    auto formatter = fd::DateFormatter::shared("yyyy-MM-dd HH:mm:ss", fd::kLocalTimeZone);
    return formatter ? formatter.value() : nullptr;
}

std::string OrmUtils::stringWithDate(fd::Date date)
{
    auto formatter = getDBDateFormat();
    std::string text = formatter ? formatter->string(date) : std::string();
    // The pattern gives 19 characters: 10 for the date, 1 space and 8 for the time. Longer text is
    // cut to that width.
    if (text.size() > 19)
        text.resize(19);
    return text;
}

std::optional<fd::Date> OrmUtils::dateWithString(std::string_view text)
{
    auto formatter = getDBDateFormat();
    // Without a formatter the answer is nullopt, as for a date that is not there.
    return formatter ? formatter->date(text) : std::nullopt;
}

} // namespace tov
