// /proc readers for the crash reporter's process and machine facts.
#include "device/ProcessFacts.h"

#include "foundation/FileUtil.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <utility>

namespace tov::device {

// Reads process and machine facts from /proc and sysconf, returning an error where the system
// gives no answer. The name and path readers clean up what the kernel returns, a trailing newline
// or a link of unknown length. The physical core count parses the processor list and falls back to
// the logical count when that list names no cores.
fd::ErrorOr<std::string> processName(pid_t pid)
{
    auto text = TOV_TRY(fd::readFile("/proc/" + std::to_string(pid) + "/comm"));
    std::string name = std::move(text);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

fd::ErrorOr<std::string> executablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return fd::posixError(errno, "Cannot read the link", "/proc/self/exe");
        // readlink() cuts a long path silently, so a result that fills the buffer may be
        // incomplete. A path of exactly 256 bytes is therefore read again with 512.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

fd::ErrorOr<unsigned> logicalProcessorCount()
{
    // sysconf() can return -1 without setting errno; clearing it first keeps an older error from
    // being reported.
    errno = 0;
    const long n = ::sysconf(_SC_NPROCESSORS_CONF);
    if (n <= 0)
        return fd::posixError(errno ? errno : ENOSYS, "Cannot count the processors", "sysconf");
    return static_cast<unsigned>(n);
}

fd::ErrorOr<unsigned> physicalProcessorCount()
{
    auto text = TOV_TRY(fd::readFile("/proc/cpuinfo"));
    // Core ids repeat across packages, so each is paired with its package. Two packages of four
    // cores with two threads each give 16 entries but 8 distinct pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::istringstream in(text);
    std::string line;
    std::string package;
    auto valueOf = [](const std::string& l) {
        const auto colon = l.find(':');
        std::string v = colon == std::string::npos ? std::string() : l.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.erase(v.begin());
        return v;
    };
    while (std::getline(in, line)) {
        // Remembered for the core id that follows within the same processor's block.
        if (line.starts_with("physical id"))
            package = valueOf(line);
        else if (line.starts_with("core id"))
            cores.emplace(package, valueOf(line));
    }
    if (cores.empty())
        return logicalProcessorCount();
    return static_cast<unsigned>(cores.size());
}

} // namespace tov::device
