// Spawning the proxy-script helper and reading its answer.
#include "network/ProxyScript.h"

#include "foundation/Settings.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"
#include "foundation/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>

namespace tov::net {

namespace {

// Runs a proxy script in a helper process and returns what it prints. evaluate() finds the helper,
// spawns it with its limits, the URL and the host as arguments, then feeds the script and collects
// the answer in one poll loop under a single deadline. Afterwards reap() waits for the process,
// and its exit status decides between the answer and an error. The default limits are shared by
// the whole process behind a mutex; evaluate() does not read them itself but uses the limits its
// caller passes.
constexpr std::size_t kMaxAnswer = 64 * 1024;
constexpr const char* kHelperName = "tov-proxy-script";

std::mutex limitsMutex;
ProxyScriptLimits limitsValue;

fd::Error scriptError(long code, std::string_view description)
{
    return fd::Error::withDescription(kProxyScriptErrorDomain, code, description);
}

bool executable(const std::filesystem::path& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The helper's end: its exit status, after killing it once the deadline passed.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& killed)
{
    int status = 0;
    for (;;) {
        // Polls while the deadline is open, so that a lingering helper can still be killed. After
        // SIGKILL the process is bound to end, and a blocking wait collects it without leaving a
        // zombie.
        const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid)
            return status;
        // -1 does not pass WIFEXITED, so evaluate() reports it as an abnormal end.
        if (done < 0 && errno != EINTR)
            return -1;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                killed = true;
                continue;
            }
            ::usleep(1000);
        }
    }
}

} // namespace

std::string ProxyScript::decode(const std::vector<std::uint8_t>& bytes)
{
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (fd::text::isValidUtf8(raw))
        return std::string(raw);
    // Each byte value is a character in ISO Latin 1, which makes it usable as a last resort for
    // bytes that are not UTF-8.
    return fd::stringFromBytes(raw, fd::kISOLatin1StringEncoding).value_or(std::string());
}

ProxyScriptLimits ProxyScript::defaultLimits()
{
    std::lock_guard lock(limitsMutex);
    return limitsValue;
}

void ProxyScript::setDefaultLimits(ProxyScriptLimits limits)
{
    std::lock_guard lock(limitsMutex);
    limitsValue = limits;
}

std::filesystem::path ProxyScript::helperPath()
{
    // A configured path is returned unchecked and hides the other places; evaluate() then reports
    // it if it cannot be executed.
    const std::string setting = fd::Settings::shared().string("proxy.script.helper");
    if (!setting.empty())
        return setting;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && executable(self.parent_path() / kHelperName))
        return self.parent_path() / kHelperName;
#ifdef TOV_PROXY_SCRIPT_HELPER
    return TOV_PROXY_SCRIPT_HELPER;
#else
    return {};
#endif
}

fd::ErrorOr<std::string> ProxyScript::evaluate(std::string_view script, const fd::URL& url,
                                               const ProxyScriptLimits& limits)
{
    const std::filesystem::path helper = helperPath();
    if (!executable(helper))
        return scriptError(kProxyScriptHelperMissing, "the proxy-script helper is missing");
    // The script goes in through a socket: a helper gone early gives an error, not SIGPIPE.
    int input[2], output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return scriptError(kProxyScriptHelperMissing, "no pipe for the proxy-script helper");
    fd::UniqueFd inRead(input[0]), inWrite(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0)
        return scriptError(kProxyScriptHelperMissing, "no pipe for the proxy-script helper");
    fd::UniqueFd outRead(output[0]), outWrite(output[1]);

    const double seconds = limits.seconds > 0 ? limits.seconds : 1.0;
    // The CPU limit is passed in whole seconds and rounded up, so 2.5 becomes "3" and 0.2 becomes
    // "1" instead of "0".
    const std::string cpu = std::to_string(static_cast<long>(std::ceil(seconds)));
    const std::string memory = std::to_string(limits.memoryBytes);
    const std::string urlText = url.absoluteString();
    const std::string host = url.host();
    const std::string helperText = helper.string();
    // The helper reads its arguments by position: CPU seconds, memory in bytes, URL, host. The
    // strings must live until posix_spawn returns, hence the named locals above.
    char* argv[] = {const_cast<char*>(helperText.c_str()), const_cast<char*>(cpu.c_str()),
                    const_cast<char*>(memory.c_str()),     const_cast<char*>(urlText.c_str()),
                    const_cast<char*>(host.c_str()),       nullptr};
    char* envp[] = {nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the helper keeps its standard streams while the
    // original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper starts with default signal handling and nothing blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helperText.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return scriptError(kProxyScriptHelperMissing, "the proxy-script helper could not be started");
    // The parent must drop the helper's ends: with its own copy of outWrite open, outRead would
    // never reach end of file.
    inRead.reset();
    outWrite.reset();
    // With nothing to send, closing the socket at once gives the helper its end of input.
    if (script.empty())
        inWrite.reset();

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::string answer;
    std::size_t written = 0;
    bool killed = false;
    while (outRead) {
        // Converting to milliseconds cuts off the fraction, so less than 1 ms left counts as
        // expired. The extra millisecond given to poll makes up for the same cut: 2.9 ms becomes 2
        // and waits 3, not waking early.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Sending and receiving share one loop so that neither side can block the other with a
        // full buffer. Once the script is sent only the first entry is polled.
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
        const int count = inWrite ? 2 : 1;
        if (::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
            break;
        if (inWrite && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                ::send(inWrite.get(), script.data() + written, script.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A failed send, such as EPIPE from a helper that stopped reading, only closes the
            // input; whatever it has answered is still read.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == script.size())
                inWrite.reset();
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[4096];
            const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
            // Beyond the cap, output is still read but dropped, so that the helper does not stall
            // on a full pipe.
            if (n > 0 && answer.size() < kMaxAnswer)
                answer.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                outRead.reset();
        }
    }
    inWrite.reset();
    // End of output does not mean the helper has ended: it may have closed the pipe and kept
    // running, so the same deadline applies here.
    const int status = reap(pid, deadline, killed);
    // The kernel enforces a CPU limit with SIGXCPU or SIGKILL, so both count as a timeout even
    // when this side killed nothing.
    if (killed || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)))
        return scriptError(kProxyScriptTimedOut, "the proxy script was stopped at its time limit");
    if (!WIFEXITED(status))
        return scriptError(kProxyScriptFailed, "the proxy script ended abnormally");
    switch (WEXITSTATUS(status)) {
    // Only status 0 makes the collected text an answer; with other codes any partial output is
    // discarded.
    case 0: return answer;
    case 5: return scriptError(kProxyScriptOutOfMemory, "the proxy script ran out of memory");
    case 4: return scriptError(kProxyScriptHelperMissing, "the proxy-script helper refused its arguments");
    default: return scriptError(kProxyScriptFailed, "the proxy script failed");
    }
}

} // namespace tov::net
