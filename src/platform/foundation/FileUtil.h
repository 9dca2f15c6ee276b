// Whole-file reads, atomic writes and the small file-system questions the
// program asks. Failures come back as errors in the POSIX domain, the code
// being the errno value.
#pragma once

#include "foundation/Date.h"
#include "foundation/Error.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tov::fd {

inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// An error in the POSIX domain for errno value `code`, describing what was done to which path.
Error posixError(int code, std::string_view what, const std::filesystem::path& path);

// Replaces `path` by `bytes` so that a reader (or a crash) sees either the old
// content or the new one, never a mix: the bytes go to a temporary file in the
// same folder, are flushed to disk and renamed over the target. The file gets
// exactly `mode`. The caller waits for the disk; a save queued for the path
// (FileSaver.h) is written first. A want of space or permission is reported
// (StorageTrouble.h).
ErrorOr<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
ErrorOr<void> writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  mode_t mode = 0644);

// Waits until the folder's entries (files made, renamed or removed in it) are on disk.
void syncDirectory(const std::filesystem::path& dir);

// The file's whole content as bytes; a save queued for the path answers what it will write.
ErrorOr<std::string> readFile(const std::filesystem::path& path);

// Creates the folder and any missing parents with `mode`; an existing folder
// is success. A want of space or permission is reported (StorageTrouble.h).
ErrorOr<void> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// Removes a file, or a folder with everything in it, once the saves queued
// for them are written; a missing path is success.
ErrorOr<void> removeItem(const std::filesystem::path& path);

// Renames `from` to `to` unless something is at `to`: then EEXIST, and
// nothing moves. What is kept aside (a damaged file, a companion of one)
// never takes the place of another file of that name.
ErrorOr<void> renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// True when something (file, folder, ...) exists at the path, or a queued save will leave a file there.
bool fileExists(const std::filesystem::path& path);
bool directoryExists(const std::filesystem::path& path);

// Removes, in the folder and the folders below it (symbolic links are not
// followed), the temporary files that atomic writes cut short by a kill left
// behind (".NAME.tmp-XXXXXX"). A file that a live process is writing is
// kept: the writer holds a lock on it, and one changed in the last few
// seconds may not hold it yet. Waits on the disk.
void removeSaveLeftovers(const std::filesystem::path& folder);

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    Date modificationDate;
    mode_t permissions = 0;
};

// Attributes of the item itself (a symbolic link is not followed).
ErrorOr<FileAttributes> fileAttributes(const std::filesystem::path& path);

} // namespace tov::fd
