// The extension table, sorted by extension for a binary search.
#include "foundation/MimeType.h"

#include "foundation/Text.h"

#include <algorithm>
#include <iterator>

namespace tov::fd {

namespace {

// Finds the MIME type of a file extension in a table fixed at compile time. The query is
// lowercased, located by binary search over kTypes, and the type is copied into a string the
// caller owns. The search depends on the rows being in ascending order of extension, and the
// compiler checks that order. Nothing here changes at run time, so lookups need no lock.
struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Keys must be lowercase and without a dot: the query is lowercased first, so a row with a capital
// letter could not be reached.
constexpr MimeEntry kTypes[] = {
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"amr", "audio/amr"},
    {"avi", "video/avi"},
    {"bmp", "image/bmp"},
    {"caf", "audio/x-caf"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"gz", "application/x-gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"pdf", "application/pdf"},
    {"plist", "application/x-plist"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "text/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"wav", "audio/vnd.wave"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

// A misplaced row stops the build instead of making lookups miss. A prefix sorts before the longer
// word, so "aif" comes before "aiff".
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes),
                             [](const MimeEntry& a, const MimeEntry& b) { return a.extension < b.extension; }));

} // namespace

std::optional<std::string> mimeTypeForPathExtension(std::string_view extension)
{
    std::string key = text::asciiLowercase(extension);
    auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), key,
                               [](const MimeEntry& entry, const std::string& k) { return entry.extension < k; });
    // lower_bound returns the first row not less than the key, which need not be equal to it: "jp"
    // lands on "jpe" and is turned down here. The end test must come first, since a key such as
    // "zzz" has no row to look at.
    if (it == std::end(kTypes) || it->extension != key)
        return std::nullopt;
    return std::string(it->type);
}

} // namespace tov::fd
