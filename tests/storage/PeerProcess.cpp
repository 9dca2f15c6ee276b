// Starting and talking to the storage peer program.
#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the storage peer as a child process, with one pipe feeding its standard input and another
// carrying its output back as lines. A caller reads lines, then ends the peer by closing its input
// or by a signal; the destructor kills one that is still running.
extern char** environ;

namespace tov::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& arguments)
{
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> args = {TOV_STORAGE_PEER};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into args, which must not change until the spawn is done.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TOV_STORAGE_PEER, &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
}

PeerProcess::~PeerProcess()
{
    if (pid_ > 0)
        kill(SIGKILL);
    if (toPeer_ >= 0)
        close(toPeer_);
    if (fromPeer_ >= 0)
        close(fromPeer_);
}

// Bytes after the newline stay buffered: "ab\ncd" returns "ab" and keeps "cd". End of output gives
// an empty string, just like a blank line.
std::string PeerProcess::readLine()
{
    for (;;) {
        std::size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        char chunk[256];
        ssize_t n = read(fromPeer_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int PeerProcess::wait()
{
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as collected, so the destructor does not signal an id that may be reused.
    pid_ = -1;
    return status;
}

int PeerProcess::finish()
{
    close(toPeer_);
    toPeer_ = -1;
    return wait();
}

void PeerProcess::kill(int signal)
{
    ::kill(pid_, signal);
    wait();
}

} // namespace tov::testing
