// Application folders from TOV_HOME or the XDG base directories, and resource lookup.
#include "foundation/Paths.h"

#include "foundation/FileUtil.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tov::fd {

namespace fs = std::filesystem;

namespace {

// Works out the application's folders from environment variables and finds resource files.
// Documents, caches and settings use TOV_HOME if set, else an XDG variable, else a folder under
// the user's home, and pass through ensured() to be created. The temporary folder differs: without
// TOV_HOME it is held by one static object for the life of the process. Resource folders are
// looked up but not created, and a resource name is checked before it is joined to the folder.
constexpr mode_t kPrivateMode = 0700;

// A variable set to nothing counts as unset; otherwise an empty TOV_HOME would yield the relative
// path "Documents".
std::optional<fs::path> environmentPath(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return fs::path(v);
}

fs::path userHome()
{
    if (auto home = environmentPath("HOME"))
        return *home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // A zero result with `found` null means the user has no entry, so both are tested. pw_dir
    // points into buf, and the returned path copies it before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

// An XDG base directory; the standard ignores relative values.
fs::path xdgDirectory(const char* variable, const char* fallbackUnderHome)
{
    auto v = environmentPath(variable);
    // With XDG_DATA_HOME=data the value is skipped and the result is ~/.local/share.
    if (v && v->is_absolute())
        return *v;
    return userHome() / fallbackUnderHome;
}

fs::path ensured(fs::path dir)
{
    (void)createDirectories(dir, kPrivateMode);
    return dir;
}

// The per-process temporary folder used without TOV_HOME; the process that
// made it removes it at exit (a forked child leaves it alone).
class ProcessTemporaryDirectory {
public:
    ~ProcessTemporaryDirectory()
    {
        if (!path_.empty() && owner_ == ::getpid())
            (void)removeItem(path_);
    }

    fs::path get()
    {
        // One object serves all threads; the lock keeps two first calls from each making a folder,
        // of which only one would be removed.
        std::lock_guard lock(mutex_);
        // Looks on disk each time, so a folder deleted while the process runs is replaced by a new
        // one.
        if (!path_.empty() && directoryExists(path_))
            return path_;
        std::string tmpl = (base() / "tov-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable string, and it creates the
        // folder with mode 0700. On failure path_ is not changed and the next call tries again.
        if (!::mkdtemp(tmpl.data()))
            return {};
        path_ = tmpl;
        owner_ = ::getpid();
        return path_;
    }

private:
    static fs::path base()
    {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            auto v = environmentPath(name);
            if (v && v->is_absolute() && directoryExists(*v))
                return *v;
        }
        return "/tmp";
    }

    std::mutex mutex_;
    fs::path path_;
    pid_t owner_ = 0;
};

// Judges the name by its parts without touching the disk. Any ".." part is refused, even in
// "a/../b", which would stay inside; "a..b" is one ordinary part and passes.
bool escapesFolder(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute() || relative.has_root_name())
        return true;
    for (const auto& part : relative)
        if (part == "..")
            return true;
    return false;
}

} // namespace

fs::path documentsDirectory()
{
    if (auto home = environmentPath("TOV_HOME"))
        return ensured(*home / "Documents");
    return ensured(xdgDirectory("XDG_DATA_HOME", ".local/share") / "tov" / "Documents");
}

fs::path cachesDirectory()
{
    if (auto home = environmentPath("TOV_HOME"))
        return ensured(*home / "Caches");
    return ensured(xdgDirectory("XDG_CACHE_HOME", ".cache") / "tov" / "Caches");
}

fs::path temporaryDirectory()
{
    if (auto home = environmentPath("TOV_HOME")) {
        fs::path dir = ensured(*home / "tmp");
        // An older folder may have been made with a wider mode.
        ::chmod(dir.c_str(), kPrivateMode);
        return dir;
    }
    static ProcessTemporaryDirectory processDirectory;
    return processDirectory.get();
}

fs::path configDirectory()
{
    if (auto home = environmentPath("TOV_HOME"))
        return ensured(*home / "config");
    return ensured(xdgDirectory("XDG_CONFIG_HOME", ".config") / "tov");
}

fs::path resourcesDirectory()
{
    if (auto dir = environmentPath("TOV_RESOURCES"))
        return *dir;
    fs::path source = TOV_SOURCE_RESOURCES;
    if (source.is_absolute() && directoryExists(source))
        return source;
    std::error_code ec;
    // If the link cannot be read, `exe` is empty and the result is the relative path "resources".
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return exe.parent_path() / "resources";
}

std::optional<fs::path> resourcePath(std::string_view name, std::string_view type)
{
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    fs::path relative(file);
    // Must come before the join: an absolute right-hand side of the / operator would replace the
    // resources folder altogether.
    if (escapesFolder(relative))
        return std::nullopt;
    fs::path full = resourcesDirectory() / relative;
    if (!fileExists(full))
        return std::nullopt;
    return full;
}

} // namespace tov::fd
