// Where the application keeps its files: documents, caches, temporary files,
// settings, and the read-only resources shipped with the program.
//
// Each call reads the environment afresh, so a test may point TOV_HOME
// elsewhere between cases. TOV_HOME, when set, holds everything (Documents,
// Caches, tmp, config); otherwise the XDG base directories are used. The
// folders are created (mode 0700) when missing; a failure to create one is
// left to the caller's first file operation to report.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tov::fd {

// $TOV_HOME/Documents, else $XDG_DATA_HOME/tov/Documents (~/.local/share).
std::filesystem::path documentsDirectory();
// $TOV_HOME/Caches, else $XDG_CACHE_HOME/tov/Caches (~/.cache).
std::filesystem::path cachesDirectory();
// $TOV_HOME/tmp, else a private directory made once per process under
// $XDG_RUNTIME_DIR (or $TMPDIR, or /tmp) and removed when the process exits
// normally. Always mode 0700; empty when no such folder could be made.
std::filesystem::path temporaryDirectory();
// $TOV_HOME/config, else $XDG_CONFIG_HOME/tov (~/.config): user defaults and settings.
std::filesystem::path configDirectory();

// The folder of shipped resources: $TOV_RESOURCES, else the source tree's
// resources/ folder when it exists, else resources/ next to the executable.
std::filesystem::path resourcesDirectory();
// The resource "name.type" (just "name" when type is empty) when that file
// exists. Names may reach into sub-folders ("Refresh.bundle/arrow") but never
// out of the resources folder.
std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view type);

} // namespace tov::fd
