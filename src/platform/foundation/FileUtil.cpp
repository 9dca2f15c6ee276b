// Whole-file reads, atomic writes and file-system queries over POSIX calls.
#include "foundation/FileUtil.h"

#include "foundation/FileSaver.h"
#include "foundation/StorageTrouble.h"
#include "foundation/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tov::fd {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's XXXXXX

// ".NAME.tmp-XXXXXX", as writeFileNow names its temporary file.
bool isTemporaryName(std::string_view name)
{
    const std::size_t tail = kTemporaryMark.size() + kTemporarySuffixLength;
    if (name.size() < 2 + tail || name.front() != '.')
        return false;
    if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark)
        return false;
    for (char c : name.substr(name.size() - kTemporarySuffixLength)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A writer takes its lock just after making the file: a file this young may not hold it yet.
constexpr double kWriterStartSeconds = 5;

int writeAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

} // namespace

void syncDirectory(const fs::path& dir)
{
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

Error posixError(int code, std::string_view what, const fs::path& path)
{
    std::string text(what);
    text += " \"";
    text += path.string();
    text += "\": ";
    text += std::strerror(code);
    return Error(kPOSIXErrorDomain, code,
                 Value::dictionary({{kLocalizedDescriptionKey, Value(text)}, {"NSFilePath", Value(path.string())}}));
}

namespace detail {

ErrorOr<void> writeFileNow(const fs::path& path, std::string_view bytes, mode_t mode)
{
    fs::path dir = path.parent_path();
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-XXXXXX";
    std::string tmpl = (dir / name).string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        return posixError(errno, "Cannot create a temporary file for", path);
    // Held until the file is renamed or removed: the sweep of leftovers at a
    // start (removeSaveLeftovers) keeps a file being written.
    (void)::flock(fd.get(), LOCK_EX);

    // mkostemp makes 0600. The umask is not consulted: reading it means
    // changing it, which would race with other threads creating files.
    int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (!err)
        err = writeAll(fd.get(), bytes.data(), bytes.size());
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    // Renamed before it is closed, so under the writer's lock.
    if (!err && ::rename(tmpl.c_str(), path.c_str()) != 0)
        err = errno;
    if (!err)
        err = fd.close();
    if (err) {
        fd.reset();
        ::unlink(tmpl.c_str());
        return posixError(err, "Cannot write", path);
    }
    // Makes the rename itself durable.
    syncDirectory(dir);
    return {};
}

ErrorOr<void> removeFileNow(const fs::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return posixError(errno, "Cannot remove", path);
    syncDirectory(path.parent_path());
    return {};
}

ErrorOr<FileContent> readDiskFile(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return FileContent();
        return posixError(errno, "Cannot open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return posixError(errno, "Cannot read", path);
    if (S_ISDIR(st.st_mode))
        return posixError(EISDIR, "Cannot read", path);

    std::string out;
    // The size is a hint only: the file may grow or shrink while we read.
    out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size())
            out.resize(out.size() * 2);
        ssize_t r = ::read(fd.get(), out.data() + used, out.size() - used);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return posixError(errno, "Cannot read", path);
        }
        if (r == 0)
            break;
        used += static_cast<std::size_t>(r);
    }
    out.resize(used);
    return FileContent(std::move(out));
}

} // namespace detail

ErrorOr<void> writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode)
{
    // A queued save of the path would otherwise land over these bytes later.
    detail::waitForSavesOf(path);
    ErrorOr<void> written = detail::writeFileNow(path, bytes, mode);
    if (!written)
        reportStorageError(written.error());
    return written;
}

ErrorOr<void> writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode)
{
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               mode);
}

ErrorOr<std::string> readFile(const fs::path& path)
{
    FileContent content;
    if (std::optional<FileContent> pending = pendingFileContent(path))
        content = std::move(*pending);
    else
        content = TOV_TRY(detail::readDiskFile(path));
    if (!content)
        return posixError(ENOENT, "Cannot open", path);
    return std::move(*content);
}

ErrorOr<void> createDirectories(const fs::path& path, mode_t mode)
{
    if (path.empty())
        return posixError(ENOENT, "Cannot create the folder", path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return posixError(ENOTDIR, "Cannot create the folder", path);
    }
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        auto made = createDirectories(parent, mode);
        if (!made)
            return made;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        Error error = posixError(errno, "Cannot create the folder", path);
        // Nothing is saved into a folder that cannot be made.
        reportStorageError(error);
        return error;
    }
    return {};
}

void removeSaveLeftovers(const fs::path& folder)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (!isTemporaryName(entry.path().filename().string()))
            continue;
        UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The file system's clock, not the program's (which a test may set).
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) < kWriterStartSeconds)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a live writer's
        ::unlink(entry.path().c_str());
    }
}

ErrorOr<void> removeItem(const fs::path& path)
{
    detail::waitForSavesOf(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return posixError(ec.value(), "Cannot remove", path);
    return {};
}

ErrorOr<void> renameWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return posixError(errno, "Cannot move", from);
    // A file system without the flag: a hard link refuses a taken name as
    // the flag does; what cannot be linked (a folder) is checked, then moved.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            const int error = errno;
            ::unlink(to.c_str());
            return posixError(error, "Cannot move", from);
        }
        return {};
    }
    if (errno == EEXIST)
        return posixError(EEXIST, "Cannot move", from);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return posixError(EEXIST, "Cannot move", from);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return posixError(errno, "Cannot move", from);
    return {};
}

bool fileExists(const fs::path& path)
{
    if (std::optional<FileContent> pending = pendingFileContent(path))
        return pending->has_value();
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool directoryExists(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ErrorOr<FileAttributes> fileAttributes(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return posixError(errno, "Cannot read the attributes of", path);
    FileAttributes a;
    if (S_ISREG(st.st_mode))
        a.type = FileType::Regular;
    else if (S_ISDIR(st.st_mode))
        a.type = FileType::Directory;
    else if (S_ISLNK(st.st_mode))
        a.type = FileType::SymbolicLink;
    a.size = static_cast<std::uint64_t>(st.st_size);
    a.modificationDate = Date{static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9};
    a.permissions = st.st_mode & 07777;
    return a;
}

} // namespace tov::fd
