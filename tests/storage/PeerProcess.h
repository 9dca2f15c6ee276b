// A helper process for tests that need a second process on the same files:
// started with arguments, read line by line, ended by closing its input or
// by a signal.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tov::testing {

class PeerProcess {
public:
    // Starts the storage peer program with the arguments; its standard input
    // and output are pipes to this process.
    explicit PeerProcess(const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line the peer wrote, without its newline; empty at the end.
    std::string readLine();
    // Closes the peer's input (it ends when it reads the end) and waits for it.
    int finish();
    // Sends the signal and waits for the peer to end.
    void kill(int signal);

private:
    int wait();

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string buffer_;
};

} // namespace tov::testing
