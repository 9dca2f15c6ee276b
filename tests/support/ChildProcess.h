// A peer program run by a test: started with its own arguments, its output
// (stdout and stderr together) collected as it comes, its input written on
// request, stopped by its process id when the object goes. Free loopback
// ports for its configuration.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tov::testing {

class ChildProcess {
public:
    // Starts arguments[0] (looked up in PATH); null when it cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(std::string_view text);
    void closeInput();
    // Everything printed so far.
    std::string output() const;
    // Waits until the output holds `text`; false when the process ended first
    // or the bound passed.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Sends the signal and reaps the process.
    void kill(int signal);
    // Waits for the process to end; its exit code (-1 when it did not exit normally).
    int wait();

private:
    ChildProcess() = default;
    void collect();

    pid_t pid_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable grew_;
    std::string output_;
    bool ended_ = false;
    std::thread reader_;
};

// A port on 127.0.0.1 that was free a moment ago (the kernel's choice).
int freeTcpPort();
int freeUdpPort();
// A listening TCP socket on 127.0.0.1 at a port of the kernel's choice (in
// `port`); -1 when none could be made.
int listenOnLoopback(int* port, int backlog = 16);
// Whether something accepts TCP connections on 127.0.0.1 at `port` now.
bool acceptsOnLoopback(int port);
// Whether process `pid` itself holds a socket listening on TCP `port`: a free
// port can be taken by another test's server before ours binds it, and then
// something accepts there that is not ours.
bool listensOnPort(pid_t pid, int port);
// For a test peer's own thread: its TLS library writes to the socket with
// write(), so a client that hangs up would kill the test with SIGPIPE.
void ignoreBrokenPipesOnThisThread();

} // namespace tov::testing
