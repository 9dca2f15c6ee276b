// Debian's nginx as a test peer: the fixture writes a configuration into a
// fresh folder (its own logs, pid file and temporary paths), starts
// `nginx -p DIR -c nginx.conf -e stderr` in the foreground as a single
// process on free loopback ports, waits until it listens, and stops it by
// its process id.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

class NginxServer {
public:
    // `httpBlock` is the inside of the http block: the servers and their
    // locations. "{{PORT0}}", "{{PORT1}}", ... stand for the free ports and
    // "{{DIR}}" for the server's folder. `prepare` fills the folder (files,
    // certificates) before nginx starts.
    NginxServer(std::string_view httpBlock, int portCount,
                const std::function<void(const std::filesystem::path& directory)>& prepare = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Whether nginx started and listens on every port.
    bool isRunning() const { return running_; }
    int port(int index) const { return ports_.at(static_cast<std::size_t>(index)); }
    // The server's folder (configuration, logs, and whatever the test puts there).
    const std::filesystem::path& directory() const { return directory_; }
    // What nginx wrote to its standard error.
    std::string errorLog() const;

    // Whether the nginx binary is installed.
    static bool available();

private:
    // Writes the configuration for ports_ and starts nginx; running_ when it
    // listens on all of them, else nothing is left running.
    void launch(std::string_view httpBlock);

    std::filesystem::path directory_;
    std::vector<int> ports_;
    pid_t pid_ = -1;
    bool running_ = false;
};

} // namespace tov::testing
