// Spawning, reading and stopping test programs.
#include "ChildProcess.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with posix_spawn, gathers its standard output through a pipe and ends it by its
// process id. The constructor sets pid_ and output_ for the other methods: readLine moves bytes
// from the pipe into buffer_ and cuts lines off its front, while exited reaps the program and
// records its status. A pid_ of -1 means there is nothing left to signal or reap, which stop
// relies on. The waiting functions further down loop over readLine and exited against a deadline,
// and their reading also keeps a talkative program from blocking on a full pipe.
extern char** environ;

namespace tov::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::string& errorFile)
{
    int pipeFds[2];
    // Both ends close on exec, so the program keeps just the copy that dup2 puts on its standard
    // output. If no pipe can be made, pid_ and output_ stay -1: started() is false and readLine
    // returns nothing.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& extra : environment) {
        // The name keeps its '=', so "TOV_HOME=/a" replaces an inherited "TOV_HOME=/b" but leaves
        // "TOV_HOME_X=1" alone. Entries must have the form NAME=value.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
        env.push_back(extra);
    }
    // These arrays point into the strings of `arguments` and `env`, so neither may change before
    // the spawn.
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or read would not report the end of the output once
    // the program is gone.
    close(pipeFds[1]);
    output_ = pipeFds[0];
}

ChildProcess::~ChildProcess()
{
    stop();
    if (output_ >= 0)
        close(output_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // Recomputed on each round, so several short reads or interrupted polls together stay
        // within `bound`. Lines already in buffer_ are returned even when the time is up, because
        // the buffer is looked at first.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0)
            return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::exited()
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A program ended by a signal gets the shell's form of status: SIGTERM is 15, so it reads
        // as 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once reaped, the id may be given to another process, so it is forgotten here and stop
        // cannot signal a stranger.
        pid_ = -1;
        return true;
    }
    return false;
}

void ChildProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // The demo script's clean-up waits for each sanitized program's exit in
    // turn, which takes tens of seconds on a loaded machine; the bound only
    // catches a child that never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!exited() && std::chrono::steady_clock::now() < deadline)
        usleep(10'000);
    // SIGKILL cannot be caught, so the wait without WNOHANG ends. status_ is not set on this path.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

RunResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     std::chrono::seconds bound, const std::string& errorFile)
{
    ChildProcess child(arguments, environment, errorFile);
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        result.output += *line + "\n";
    }
    // The output can end slightly before the process does, so its exit gets up to 500 x 10 ms = 5
    // seconds more. If it is still running then, the status stays -1 and the destructor stops it.
    for (int i = 0; i < 500 && !child.exited(); ++i)
        usleep(10'000);
    result.status = child.exitStatus();
    return result;
}

namespace {

bool waitForLineThat(ChildProcess& child, const std::function<bool(const std::string&)>& matches,
                     std::chrono::seconds bound, std::vector<std::string>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = child.readLine(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line)
            return false;
        seen.push_back(*line);
        if (matches(*line))
            return true;
    }
    return false;
}

} // namespace

bool waitForFrameText(ChildProcess& tov, const std::string& text, std::chrono::seconds bound,
                      std::vector<std::string>& seen)
{
    return waitForLineThat(
        tov,
        [&](const std::string& line) {
            // In "frame 12 abc" the number starts at index 6, the next space is at 8 and the text
            // is "abc". The text may itself hold spaces, as the rest of the line is compared
            // whole.
            const auto space = line.find(' ', 6);
            return line.starts_with("frame ") && space != std::string::npos && line.substr(space + 1) == text;
        },
        bound, seen);
}

bool waitForExit(ChildProcess& child, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!child.exited() && std::chrono::steady_clock::now() < deadline) {
        if (!child.readLine(std::chrono::milliseconds(200)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // its output has ended: poll its end
    }
    return child.exited();
}

bool waitForOutputLine(ChildProcess& child, const std::string& wanted, std::chrono::seconds bound,
                       std::vector<std::string>& seen)
{
    return waitForLineThat(child, [&](const std::string& line) { return line == wanted; }, bound, seen);
}

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tov::testing
