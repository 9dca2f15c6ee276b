// File helpers shared by the keychain and the pasteboards: private folders,
// advisory locks across processes and a length-prefixed record format.
#pragma once

#include "foundation/Error.h"
#include "foundation/FileSaver.h"
#include "foundation/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tov::sec::detail {

// $TOV_HOME, else $XDG_DATA_HOME/tov (~/.local/share/tov): data every
// application of this user shares.
std::filesystem::path sharedDataDirectory();

// Creates the folder (and missing parents) with `mode`, and gives an existing one exactly that mode.
fd::ErrorOr<void> makeDirectory(const std::filesystem::path& path, mode_t mode);
// The whole file; nothing when it does not exist.
fd::ErrorOr<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

enum class LockMode { Shared, Exclusive };

// An advisory lock (flock) on the folder's ".lock" file, held for the
// object's life. What holds the file's place and is no file (a folder) is
// replaced by it where the folder is writable. A shared one takes the file
// opened for reading where it cannot be opened for writing (a read-only disk).
class DirectoryLock {
public:
    static fd::ErrorOr<DirectoryLock> acquire(const std::filesystem::path& directory, LockMode mode);
    DirectoryLock(DirectoryLock&&) noexcept = default;
    DirectoryLock& operator=(DirectoryLock&&) = delete;

private:
    explicit DirectoryLock(fd::UniqueFd fd) : fd_(std::move(fd)) {}
    fd::UniqueFd fd_; // closing releases the lock
};

// The folder's exclusive lock for the file saver, taken around a save's write.
fd::FileLock exclusiveSaveLock(const std::filesystem::path& directory);

// The bytes of a record as the file saver takes them.
std::string recordText(std::span<const std::uint8_t> bytes);

// Records: a magic line, then fields as a 32-bit little-endian length and the bytes.
class RecordWriter {
public:
    explicit RecordWriter(std::string_view magic) : out_(magic) {}
    RecordWriter& field(std::string_view bytes);
    RecordWriter& field(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> bytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size()};
    }

private:
    std::string out_;
};

class RecordReader {
public:
    // Fails (every next() answers nothing) unless `record` starts with `magic`.
    RecordReader(std::string_view record, std::string_view magic);
    std::optional<std::string_view> next();
    bool atEnd() const { return valid_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool valid_ = false;
};

} // namespace tov::sec::detail
