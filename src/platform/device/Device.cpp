// Device settings behind one lock, and the identifier-for-vendor file.
#include "device/Device.h"

#include "device/SystemFacts.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/UniqueFd.h"
#include "foundation/Paths.h"
#include "security/Random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tov::device {

namespace {

// Keeps the emulated phone's settings in one process-wide object behind one mutex, and a vendor
// identifier in a file. The getters work on a copy of the settings taken under the lock, so they
// hold no lock afterwards. The identifier is read from its file if valid; otherwise a new one is
// written to a side file and hard-linked into place, which settles races between processes.
std::mutex& settingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

DeviceSettings& currentSettings()
{
    static DeviceSettings settings;
    return settings;
}

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and upper-case hex digits elsewhere.
// Lower-case digits fail, so a file holding them counts as damaged and gets replaced.
bool isUuidText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// A new file with the text, not flushed: linked into place, it is flushed by
// the file saver, which keeps the main thread off the disk.
fd::ErrorOr<void> writeUnflushed(const std::string& path, const std::string& text)
{
    fd::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file || ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        file.close() != 0) {
        // Saved before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(path.c_str());
        return fd::posixError(error, "Cannot write", path);
    }
    return {};
}

// A missing, unreadable or malformed file gives the same empty result. Trailing line ends are
// dropped first, since the stored text ends in a newline that would make it 37 characters long.
std::optional<std::string> readIdentifier(const std::filesystem::path& path)
{
    auto text = fd::readFile(path);
    if (!text)
        return std::nullopt;
    std::string value = *text;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    if (!isUuidText(value))
        return std::nullopt;
    return value;
}

} // namespace

DeviceSettings Device::settings()
{
    std::lock_guard lock(settingsMutex());
    // The copy is made before the lock is released, so a caller gets one consistent set of values.
    return currentSettings();
}

void Device::setSettings(DeviceSettings settings)
{
    std::lock_guard lock(settingsMutex());
    currentSettings() = std::move(settings);
}

void Device::resetSettings()
{
    // The lock is taken inside setSettings(); taking it here as well would lock a non-recursive
    // mutex twice.
    setSettings(DeviceSettings());
}

std::string Device::systemVersion()
{
    return settings().systemVersion;
}

bool Device::isMultitaskingSupported()
{
    return settings().multitaskingSupported;
}

void Device::setSystemVersion(std::string version)
{
    // Changes the one field in place under the lock. Going through settings() and setSettings()
    // instead could overwrite another thread's change made between the two calls.
    std::lock_guard lock(settingsMutex());
    currentSettings().systemVersion = std::move(version);
}

std::string Device::systemName()
{
    return settings().systemName;
}

std::string Device::model()
{
    return settings().model;
}

std::string Device::name()
{
    std::string configured = settings().name;
    return configured.empty() ? hostName() : configured;
}

std::filesystem::path Device::identifierForVendorPath()
{
    return fd::configDirectory() / "identifierForVendor";
}

fd::ErrorOr<std::string> Device::identifierForVendor()
{
    const auto path = identifierForVendorPath();
    if (auto existing = readIdentifier(path))
        return *existing;

    auto fresh = TOV_TRY(sec::newUuidString());
    // Written aside and linked into place: of two processes starting at once,
    // the first link wins and the other reads the winner's identifier.
    const auto aside = path.string() + "." + fresh;
    if (auto ok = writeUnflushed(aside, fresh + "\n"); !ok)
        return ok.error();
    // link() fails with EEXIST when the target exists, where rename() would replace it; that is
    // what lets the first process win.
    int linked = ::link(aside.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (linked == EEXIST) {
        if (auto winner = readIdentifier(path)) {
            ::unlink(aside.c_str());
            return *winner;
        }
        // A damaged file: replace it.
        linked = ::rename(aside.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(aside.c_str());
    if (linked != 0)
        return fd::posixError(linked, "Cannot store the identifier for vendor", path);
    // Reached only when this process put its own identifier in place; the paths that return an
    // existing one have nothing to flush.
    fd::flushFileInBackground(path);
    return fresh;
}

} // namespace tov::device
