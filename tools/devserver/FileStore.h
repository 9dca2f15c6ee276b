// The folder of uploaded files: each file is written once under a random
// name in a folder of its kind and served back under "/files/".
#pragma once

#include "foundation/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tov::devserver {

inline constexpr std::string_view kFilesPath = "/files/";

class FileStore {
public:
    explicit FileStore(std::filesystem::path root) : root_(std::move(root)) {}

    // A new random stem for a set of files that belong together ("3f9a...").
    static fd::ErrorOr<std::string> newStem();
    // Writes `bytes` as "<folder>/<name>" and answers the stored address
    // "/files/<folder>/<name>". The folder and name must be safe names (see
    // isSafeName); an existing file is kept when `keep` says so.
    enum class Existing { Replace, Keep };
    fd::ErrorOr<std::string> save(std::string_view folder, std::string_view name, std::string_view bytes,
                                  Existing existing = Existing::Replace) const;
    // The file behind the part of a request path after "/files/", when that
    // names a regular file inside the folder; nullopt for anything else
    // ("..", hidden names, links out of the folder, folders).
    std::optional<std::filesystem::path> locate(std::string_view relativePath) const;

    // Letters, digits, "-", "_" and "." only, not starting with ".", at most 128 bytes.
    static bool isSafeName(std::string_view name);
    // The media type served for a file name, by its extension.
    static std::string_view contentTypeFor(std::string_view name);

private:
    std::filesystem::path root_;
};

} // namespace tov::devserver
