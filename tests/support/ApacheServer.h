// Debian's apache2 as a test peer: the fixture writes a configuration into a
// fresh folder (logs, pid file, run-time files, served files), starts
// `apache2 -f CONF -DFOREGROUND` on a free loopback port, waits until it
// listens, and stops it by its process id. Run as root, its children become
// www-data, so the folder and its files are left readable.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tov::testing {

class ChildProcess;

class ApacheServer {
public:
    // `body` is added after the base configuration (modules for files and
    // authentication, the listener, the document root "{{DIR}}/www").
    // "{{PORT}}" and "{{DIR}}" stand for the port and the folder. `prepare`
    // fills the folder before apache starts.
    explicit ApacheServer(std::string_view body,
                          const std::function<void(const std::filesystem::path& directory)>& prepare = {});
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    bool isRunning() const { return running_; }
    int port() const { return port_; }
    const std::filesystem::path& directory() const { return directory_; }
    // What apache wrote to its error log and its output.
    std::string errorLog() const;

    static bool available();

private:
    std::filesystem::path directory_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

} // namespace tov::testing
