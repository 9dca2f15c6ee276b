// Private folders, flock and records.
#include "security/FileStore.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tov::sec::detail {

namespace {

// Finds data folders from the environment, creates folders with an exact mode, locks them between
// processes and packs fields into records. A lock is a flock on the folder's ".lock" file, owned
// by a DirectoryLock through its descriptor; acquire first makes sure such a file can be opened,
// then waits for the flock. RecordWriter and RecordReader mirror each other: fields carry no names
// or types, so they must be read in the order they were written. An environment variable set to an
// empty string counts as unset.
std::filesystem::path environmentPath(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path xdgDirectory(const char* variable, const char* fallbackBelowHome)
{
    if (auto dir = environmentPath(variable); !dir.empty())
        return dir;
    // The fallback must be a relative path, since joining an absolute one would discard the home
    // folder.
    return environmentPath("HOME") / fallbackBelowHome;
}

// Empties the lock's place when it holds no file (a folder, a socket), so
// that a lock file can take it, as an item's place is taken. Processes doing
// so at once take turns on the folder itself, and each looks again first:
// another may have made the lock file meanwhile. False, with errno set, when
// the place cannot be emptied (a folder that is not writable).
bool clearLockPlace(const std::filesystem::path& directory, const std::filesystem::path& lock)
{
    // The lock file cannot be used for taking turns while its place is blocked, so the folder's
    // own descriptor is; closing it on return ends the turn.
    fd::UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return false;
    while (::flock(folder.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as no regular file. When nothing is
    // there any more, the caller can simply try its open again.
    if (::lstat(lock.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    std::error_code ec;
    std::filesystem::remove_all(lock, ec);
    if (ec) {
        fd::logWarning("keychain: cannot clear the lock's place \"%s\": %s", lock.c_str(), ec.message().c_str());
        errno = ec.value();
        return false;
    }
    fd::logWarning("keychain: the lock's place \"%s\" held no file; a lock file takes it", lock.c_str());
    return true;
}

} // namespace

std::filesystem::path sharedDataDirectory()
{
    // TOV_HOME is taken as it stands, while the other choices get "tov" appended:
    // XDG_DATA_HOME=/data gives /data/tov.
    if (auto home = environmentPath("TOV_HOME"); !home.empty())
        return home;
    return xdgDirectory("XDG_DATA_HOME", ".local/share") / "tov";
}

fd::ErrorOr<void> makeDirectory(const std::filesystem::path& path, mode_t mode)
{
    if (auto ok = fd::createDirectories(path, mode); !ok)
        return ok;
    struct stat st{};
    // Because of lstat, a symbolic link is refused with ENOTDIR even when it leads to a folder.
    if (::lstat(path.c_str(), &st) != 0)
        return fd::posixError(errno, "cannot inspect folder", path);
    if (!S_ISDIR(st.st_mode))
        return fd::posixError(ENOTDIR, "not a folder", path);
    // The mask drops the file type but keeps the set-id and sticky bits, so an existing 0755
    // folder asked for as 0700 is changed, and so is 02700.
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0)
        return fd::posixError(errno, "cannot set the mode of", path);
    return {};
}

fd::ErrorOr<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path)
{
    auto content = fd::readFile(path);
    if (!content) {
        // Only a missing file becomes a success holding nothing; an empty file gives an empty
        // string, and other failures stay errors.
        if (content.error().domain() == fd::kPOSIXErrorDomain && content.error().code() == ENOENT)
            return std::optional<std::string>();
        return content.error();
    }
    return std::optional<std::string>(std::move(*content));
}

fd::ErrorOr<DirectoryLock> DirectoryLock::acquire(const std::filesystem::path& directory, LockMode mode)
{
    const auto path = directory / ".lock";
    fd::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid() && (errno == EISDIR || errno == ENXIO)) {
        // Kept because clearLockPlace changes errno; if clearing fails, the reason of the first
        // open is the one reported.
        const int noFile = errno;
        if (clearLockPlace(directory, path))
            file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        else
            errno = noFile;
    }
    if (!file.valid()) {
        const int error = errno;
        // On a read-only disk readers still lock each other out of writers'
        // way, through the lock file opened for reading; a failure of that
        // says no more than the first.
        if (mode == LockMode::Shared && (error == EROFS || error == EACCES))
            file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid())
            return fd::posixError(error, "cannot open lock", path);
    }
    const int operation = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    // Blocks until the lock is granted; a signal that interrupts the wait only starts it again.
    while (::flock(file.get(), operation) != 0) {
        if (errno != EINTR)
            return fd::posixError(errno, "cannot lock", path);
    }
    return DirectoryLock(std::move(file));
}

fd::FileLock exclusiveSaveLock(const std::filesystem::path& directory)
{
    // The folder is captured by value because the lock is taken when the function is called, not
    // here. The shared_ptr<void> still destroys a DirectoryLock, so dropping its last copy
    // releases the lock.
    return [directory]() -> fd::ErrorOr<std::shared_ptr<void>> {
        auto lock = TOV_TRY(DirectoryLock::acquire(directory, LockMode::Exclusive));
        return std::shared_ptr<void>(std::make_shared<DirectoryLock>(std::move(lock)));
    };
}

std::string recordText(std::span<const std::uint8_t> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

RecordWriter& RecordWriter::field(std::string_view bytes)
{
    // The length has 32 bits, so a field must be shorter than 4 GiB. A length of 300 is written as
    // 2C 01 00 00.
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int shift = 0; shift < 32; shift += 8)
        out_ += static_cast<char>((n >> shift) & 0xFF);
    out_.append(bytes);
    return *this;
}

RecordWriter& RecordWriter::field(std::span<const std::uint8_t> bytes)
{
    return field(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

RecordReader::RecordReader(std::string_view record, std::string_view magic)
{
    // substr stops at the end of the record, so one shorter than the magic just compares unequal.
    if (record.substr(0, magic.size()) != magic)
        return;
    rest_ = record.substr(magic.size());
    valid_ = true;
}

std::optional<std::string_view> RecordReader::next()
{
    // Leftovers of one to three bytes also end the reading, but atEnd() then stays false, which
    // tells them from a clean end.
    if (!valid_ || rest_.size() < 4)
        return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t{static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)])} << (8 * i);
    // Subtracting from the size, known to be at least 4, avoids a sum that could overflow. A
    // length beyond the record makes the reader invalid for good.
    if (rest_.size() - 4 < n) {
        valid_ = false;
        return std::nullopt;
    }
    // A view into the caller's record, which must outlive it. A zero length gives an empty field,
    // not nothing.
    std::string_view field = rest_.substr(4, n);
    rest_.remove_prefix(4 + std::size_t{n});
    return field;
}

} // namespace tov::sec::detail
