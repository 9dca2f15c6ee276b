// Writing and finding uploaded files.
#include "devserver/FileStore.h"

#include "devserver/ApiError.h"
#include "devserver/Digest.h"
#include "foundation/Text.h"
#include "security/Digest.h"

#include <algorithm>
#include <fstream>

namespace tov::devserver {

namespace {

// Stores uploaded bytes below a root folder and finds them again from a request path. Both
// directions pass each folder and file name through isSafeName before it becomes part of a path.
// save returns an address that starts with kFilesPath; the rest of that address is what locate
// takes. Failures to store are reported as internal errors, while locate answers nullopt for
// whatever it will not serve.
constexpr std::size_t kMaxNameBytes = 128;
// save produces two segments, folder and name, so its addresses stay within this limit.
constexpr std::size_t kMaxPathSegments = 4;

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Extensions are written in lower case and without the dot, because contentTypeFor compares them
// in that form.
constexpr ContentType kContentTypes[] = {
    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},          {"png", "image/png"},
    {"gif", "image/gif"},   {"amr", "audio/amr"},            {"3gp", "audio/3gpp"},
    {"wav", "audio/wav"},   {"caf", "audio/x-caf"},          {"mp3", "audio/mpeg"},
    {"txt", "text/plain; charset=utf-8"}, {"xml", "application/xml; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
};

fd::Error storeError(std::string_view what)
{
    return apiError(ApiErrorCode::Internal, what);
}

} // namespace

fd::ErrorOr<std::string> FileStore::newStem()
{
    // Twelve bytes give 96 random bits, so stems need no check against existing files.
    std::string bytes = randomBytes(12);
    if (bytes.empty())
        return storeError("no random bytes for a file name");
    return sec::toHex(bytes);
}

bool FileStore::isSafeName(std::string_view name)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden names.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

std::string_view FileStore::contentTypeFor(std::string_view name)
{
    // The last dot counts, so "a.b.JPG" is looked up as "jpg". A name without a dot, or with an
    // unlisted extension, gets the general binary type.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension = fd::text::asciiLowercase(name.substr(dot + 1));
        for (const ContentType& entry : kContentTypes) {
            if (entry.extension == extension)
                return entry.type;
        }
    }
    return "application/octet-stream";
}

fd::ErrorOr<std::string> FileStore::save(std::string_view folder, std::string_view name, std::string_view bytes,
                                         Existing existing) const
{
    if (!isSafeName(folder) || !isSafeName(name))
        return storeError("unsafe file name");
    std::error_code ec;
    std::filesystem::create_directories(root_ / folder, ec);
    if (ec)
        return storeError("cannot create the folder " + std::string(folder));
    std::filesystem::path path = root_ / folder / name;
    std::string address = std::string(kFilesPath) + std::string(folder) + "/" + std::string(name);
    // With Keep, the bytes passed in are dropped and the present file's address is returned as a
    // success.
    if (existing == Existing::Keep && std::filesystem::exists(path, ec))
        return address;
    // Written beside and renamed, so a reader never sees half a file.
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Write errors may only show once the buffer is flushed, so this test comes before the
        // file gets its final name.
        if (!out.flush())
            return storeError("cannot write " + std::string(name));
    }
    std::filesystem::rename(partial, path, ec);
    if (ec)
        return storeError("cannot store " + std::string(name));
    return address;
}

std::optional<std::filesystem::path> FileStore::locate(std::string_view relativePath) const
{
    std::vector<std::string_view> segments = fd::text::split(relativePath, "/");
    if (segments.empty() || segments.size() > kMaxPathSegments)
        return std::nullopt;
    std::filesystem::path path = root_;
    for (std::string_view segment : segments) {
        // An empty segment is not a safe name either, so "a//b" is refused.
        if (!isSafeName(segment))
            return std::nullopt;
        path /= segment;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    // A link inside the folder must not lead out of it.
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    // This call overwrites ec. If resolving the file failed, real is empty and the prefix check
    // below refuses it.
    std::filesystem::path realRoot = std::filesystem::canonical(root_, ec);
    if (ec)
        return std::nullopt;
    // Paths are compared by component, not by character: with the root "/srv/files", the file
    // "/srv/files2/x" differs at the third component and is refused.
    auto [rootEnd, realEnd] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
    if (rootEnd != realRoot.end())
        return std::nullopt;
    return real;
}

} // namespace tov::devserver
