// Runs the real tov-devserver for a test: started on a free loopback port
// with a fresh database in a private folder, stopped when the object goes.
// In test mode it can queue replies and faults per method and read back every
// call the endpoint received.
#pragma once

#include "devserver/DevServerOptions.h"
#include "devserver/TestControl.h"
#include "foundation/Error.h"
#include "support/TestHome.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tov::testing {

class DevServerProcess {
    struct Token {};

public:
    struct Options {
        bool testMode = true;
        // Empty: the server's defaults.
        std::string appKey{};
        std::string appSecret{};
        // Empty: "devserver.sqlite" in the fixture's folder, created and seeded at start.
        std::filesystem::path db{};
        // Empty: no file serving.
        std::filesystem::path filesDir{};
        // Test mode: the server's clock this far from the wall clock.
        std::int64_t clockOffsetSeconds = 0;
        std::vector<std::string> extraArgs{};
        // "NAME=VALUE" entries added to the server's environment.
        std::vector<std::string> environment{};
    };

    // The server's record of one call, as "/__test/requests" gives it.
    struct RecordedRequest : devserver::RecordedRequest {
        // The first value of the parameter, or nullopt.
        std::optional<std::string> param(std::string_view name) const;
    };

    // Starts the server and waits until it answers.
    static fd::ErrorOr<std::unique_ptr<DevServerProcess>> start(Options options);
    static fd::ErrorOr<std::unique_ptr<DevServerProcess>> start() { return start(Options{}); }
    // Starts the server and returns at once, while it starts up.
    static fd::ErrorOr<std::unique_ptr<DevServerProcess>> spawn(Options options);
    DevServerProcess(Token, Options options, std::unique_ptr<TempDir> folder);
    // Stops the server if stop() has not.
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;
    // baseUrl() + "/api.ashx"
    std::string apiUrl() const;
    // The key and secret the server checks calls against.
    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }
    const std::filesystem::path& dbPath() const { return dbPath_; }
    // Everything the server has logged so far.
    std::string log() const;

    // Test mode: the next call of `method` meets `fault`; several queue up in order.
    fd::ErrorOr<void> queue(std::string_view method, const devserver::Fault& fault);
    // Test mode: every call received so far, oldest first.
    fd::ErrorOr<std::vector<RecordedRequest>> requests();
    // Test mode: lets every call held by a "hold" fault go on.
    fd::ErrorOr<void> release();
    // Test mode: forgets queued faults and recorded calls, and releases held calls.
    fd::ErrorOr<void> reset();

    // Waits until the log has a line containing `text`; fails when the
    // server ends first or a generous bound passes.
    fd::ErrorOr<void> waitForLog(std::string_view text);

    // Sends `signal` and waits; the server's exit status (128 + the signal
    // when it killed the server). Fails, and kills the server, when it does
    // not end in time.
    fd::ErrorOr<int> stop(int signal);
    fd::ErrorOr<int> stop();

private:
    // Posts to the test-mode control path /__test/<what>.
    fd::ErrorOr<void> control(const std::string& what);
    fd::ErrorOr<void> launch(const std::filesystem::path& executable);
    fd::ErrorOr<void> readListeningLine(int fd);
    fd::ErrorOr<void> waitUntilAnswering();
    fd::ErrorOr<int> waitForExit(int timeoutMs);

    Options options_;
    std::unique_ptr<TempDir> folder_;
    std::filesystem::path dbPath_;
    std::filesystem::path logPath_;
    std::string appKey_;
    std::string appSecret_;
    // The read end of the server's standard output.
    int output_ = -1;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace tov::testing
