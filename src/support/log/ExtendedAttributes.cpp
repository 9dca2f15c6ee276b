// Extended attributes with marker files where the file system has none.
#include "support/log/ExtendedAttributes.h"

#include "foundation/FileUtil.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace tov {

namespace {

// Keeps a mark by trying the extended attribute first and turning to a marker file only when that
// attempt reports attributes as unsupported. The attribute calls go through attributeCall(), which
// boils them down to 0 or an errno value, and that value picks the route. Two process-wide atomics
// are shared: one forces the marker route, the other limits the fallback report to one. The marker
// move and removal at the end touch marker files only and belong beside a rename or deletion of
// the file itself.
std::atomic<bool> gMarkersOnly{false};
std::atomic<bool> gFallbackReported{false};

std::string attributeName(std::string_view name)
{
    std::string attribute("user.");
    attribute.append(name);
    return attribute;
}

// For "logs/app.log" and the mark "done" this gives "logs/.app.log.done", in the same folder as
// the file.
std::filesystem::path markerPath(const std::filesystem::path& file, std::string_view name)
{
    std::string marker(".");
    marker.append(file.filename().string()).append(".").append(name);
    return file.parent_path() / marker;
}

bool unsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Runs an attribute call, or reports "unsupported" when the seam says so.
template <class F> int attributeCall(F call)
{
    if (gMarkersOnly.load(std::memory_order_relaxed))
        return ENOTSUP;
    // errno is read straight after the call, before anything else can overwrite it; any result of
    // 0 or more, such as a size, counts as success.
    return call() < 0 ? errno : 0;
}

void reportFallback(const std::filesystem::path& file)
{
    // Test and set are one step, so two threads falling back together still produce one report.
    if (gFallbackReported.exchange(true))
        return;
    fd::logDebug("Extended attributes are not supported for %s; file marks are kept in marker files beside the files",
            file.parent_path().c_str());
}

} // namespace

bool hasExtendedAttribute(const std::filesystem::path& file, std::string_view name)
{
    const std::string attribute = attributeName(name);
    // A null buffer of size 0 asks only for the value's length, so a mark with an empty value is
    // found too.
    int error = attributeCall([&] { return ::getxattr(file.c_str(), attribute.c_str(), nullptr, 0); });
    if (error == 0)
        return true;
    // Other errors, a missing file among them, count as "no mark".
    if (!unsupported(error))
        return false;
    return ::access(markerPath(file, name).c_str(), F_OK) == 0;
}

int addExtendedAttribute(const std::filesystem::path& file, std::string_view name)
{
    return setExtendedAttributeValue(file, name, {});
}

int setExtendedAttributeValue(const std::filesystem::path& file, std::string_view name, std::string_view value)
{
    const std::string attribute = attributeName(name);
    // Flags of 0 create the attribute or replace an existing one.
    int error = attributeCall(
        [&] { return ::setxattr(file.c_str(), attribute.c_str(), value.data(), value.size(), 0); });
    if (!unsupported(error))
        return error;
    reportFallback(file);
    // Without this check a marker could be created for a file that does not exist.
    if (::access(file.c_str(), F_OK) != 0)
        return errno;
    int fd = ::open(markerPath(file, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // An empty value needs no write, since the marker's existence is the mark; a short write
    // counts as failed.
    const bool written = value.empty() || ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    const int writeError = written ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    return writeError;
}

std::optional<std::string> extendedAttributeValue(const std::filesystem::path& file, std::string_view name)
{
    const std::string attribute = attributeName(name);
    // Values of up to 256 bytes fit; for a longer one getxattr fails with ERANGE and the result is
    // nullopt.
    char buffer[256];
    ssize_t size = 0;
    int error = attributeCall([&] {
        size = ::getxattr(file.c_str(), attribute.c_str(), buffer, sizeof buffer);
        return size;
    });
    if (error == 0)
        return std::string(buffer, static_cast<std::size_t>(size));
    if (!unsupported(error))
        return std::nullopt;
    auto contents = fd::readFile(markerPath(file, name));
    return contents ? std::optional<std::string>(std::move(*contents)) : std::nullopt;
}

int removeExtendedAttribute(const std::filesystem::path& file, std::string_view name)
{
    const std::string attribute = attributeName(name);
    int error = attributeCall([&] { return ::removexattr(file.c_str(), attribute.c_str()); });
    // The attribute is already absent, which is what the caller wanted; ENOENT from unlink is
    // treated the same way below.
    if (error == ENODATA)
        return 0;
    if (!unsupported(error))
        return error;
    if (::unlink(markerPath(file, name).c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// Extended attributes travel with a renamed file, so only a marker has to be moved. Without a
// marker the rename fails, and that result is ignored.
void moveExtendedAttributeMarker(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::string_view name)
{
    ::rename(markerPath(from, name).c_str(), markerPath(to, name).c_str());
}

void removeExtendedAttributeMarker(const std::filesystem::path& file, std::string_view name)
{
    ::unlink(markerPath(file, name).c_str());
}

void setExtendedAttributeSupport(ExtendedAttributeSupport support)
{
    gMarkersOnly.store(support == ExtendedAttributeSupport::MarkerFilesOnly);
    gFallbackReported.store(false);
}

} // namespace tov
