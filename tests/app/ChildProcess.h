// A program started by a test: arguments and extra environment, standard
// output read line by line with a time bound, ended by its process id.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tov::testing {

class ChildProcess {
public:
    // Standard error goes to `errorFile` when given (else it is dropped).
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::string& errorFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its output; nothing at the end of the output or when
    // `bound` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds bound);
    // Whether it has ended (reaps it).
    bool exited();
    int exitStatus() const { return status_; }
    // Sends SIGTERM, then SIGKILL if it is still there after a second; waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// Runs a program to its end; its output (standard output only) and exit status.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     std::chrono::seconds bound, const std::string& errorFile = {});

// Reads tov's frame reports ("frame N text", from --report-frames) until
// the first responder shows `text`; every line read is added to `seen`.
bool waitForFrameText(ChildProcess& tov, const std::string& text, std::chrono::seconds bound,
                      std::vector<std::string>& seen);
// Reads the output until the line itself comes; every line read is added to `seen`.
bool waitForOutputLine(ChildProcess& child, const std::string& wanted, std::chrono::seconds bound,
                       std::vector<std::string>& seen);

// Reads (and drops) the output until the program has ended and is reaped;
// false when `bound` passes first.
bool waitForExit(ChildProcess& child, std::chrono::seconds bound);

// The file's text, or "" when it cannot be read (for failure messages).
std::string fileText(const std::filesystem::path& path);

} // namespace tov::testing
