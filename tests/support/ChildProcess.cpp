// Peer programs over posix_spawn with pipes, read by one thread each.
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tov::testing {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments)
{
    // Pipe ends as pipe2 gives them: [0] is read and [1] is written. The child reads `in` and
    // writes `out`, and this process holds the opposite ends.
    int in[2];
    int out[2];
    // An empty list fails before any pipe is made, so there is nothing to close. O_CLOEXEC keeps
    // the pipe ends out of other programs started meanwhile; one that inherited out[1] would hold
    // back the end of the output.
    if (arguments.empty() || pipe2(in, O_CLOEXEC) != 0)
        return nullptr;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, so the new program keeps descriptors 0, 1 and 2
    // while the pipe's own ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // posix_spawnp wants writable char pointers. argv points into these strings, so `copies` must
    // neither grow nor go before the call.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    // Each peer leads a process group of its own: a server that signals its
    // whole group when it stops (apache does) must not reach the tests.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int rc = posix_spawnp(&child->pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // The child's two ends are closed here whether or not the start succeeded: while this process
    // held out[1], reading out[0] would never come to an end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        // A failed start may leave any value in pid_; -1 keeps the destructor from signalling a
        // process that is not ours.
        child->pid_ = -1;
        return nullptr;
    }
    child->input_ = in[1];
    child->outputFd_ = out[0];
    // Started last, because collect() reads outputFd_ without the lock. The raw pointer stays good
    // since the destructor joins the thread.
    child->reader_ = std::thread([raw = child.get()] { raw->collect(); });
    return child;
}

// The order matters: the process dies first, which closes its end of the output pipe and lets
// collect() return, then the thread is joined, and only then is the descriptor it was reading
// closed.
ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        kill(SIGKILL);
    closeInput();
    if (reader_.joinable())
        reader_.join();
    if (outputFd_ >= 0)
        ::close(outputFd_);
}

// The read blocks outside the lock, so output() and waitForOutput() can go on meanwhile. `ended_`
// means that the output ended or failed, which is not the same as the process having been reaped.
void ChildProcess::collect()
{
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            grew_.notify_all();
            return;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        grew_.notify_all();
    }
}

// A pipe may take only part of the text, so the rest is offered again. After an error or
// closeInput() what remains is dropped without a report.
void ChildProcess::write(std::string_view text)
{
    while (!text.empty() && input_ >= 0) {
        ssize_t n = ::write(input_, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The peer sees the end of its standard input. The -1 makes a second call, and any later write(),
// do nothing.
void ChildProcess::closeInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

std::string ChildProcess::output() const
{
    std::lock_guard lock(mutex_);
    return output_;
}

// Searches the whole output each time it grows, so a text split over two reads is found and one
// printed earlier answers at once. The last search decides, so text that came just before the end
// still counts.
bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    grew_.wait_for(lock, bound, [&] { return ended_ || output_.find(text) != std::string::npos; });
    return output_.find(text) != std::string::npos;
}

// Blocks until the process is gone, so the signal must be one that ends it. Once reaped, the
// number may be given to another process, hence the -1, which turns later calls into no-ops.
void ChildProcess::kill(int signal)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// A process that exits with 3 gives 3; one ended by a signal gives -1, as does one already reaped
// here or by kill().
int ChildProcess::wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The port is left at 0 for bind, so the kernel picks one and getsockname reads it back; 0 is
// returned on failure. The type matters because TCP and UDP ports are counted apart.
int freePort(int type)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

int freeTcpPort()
{
    return freePort(SOCK_STREAM);
}

int freeUdpPort()
{
    return freePort(SOCK_DGRAM);
}

// The caller owns the returned descriptor. `port` is written on success only.
int listenOnLoopback(int* port, int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The kernel completes the connection for a listening socket before the server accepts it, so the
// server may see a connection that closes at once.
bool acceptsOnLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// SIGPIPE goes to the thread that wrote, and the mask belongs to the calling thread alone, so each
// serving thread must call this itself. The write then fails with EPIPE.
void ignoreBrokenPipesOnThisThread()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Works in two steps: the kernel's tables give the inodes of sockets listening on the port, then
// the descriptors of `pid` are searched for a link to one of them.
bool listensOnPort(pid_t pid, int port)
{
    // Inodes of the listening sockets on the port, from the kernel's tables.
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    if (inodes.empty())
        return false;
    // With the error code, a process that is already gone gives an empty listing and so false, and
    // a descriptor closed during the search is passed over.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && std::find(inodes.begin(), inodes.end(), target) != inodes.end())
            return true;
    }
    return false;
}

} // namespace tov::testing
