// Writing the configuration, starting nginx, waiting for its ports, stopping it.
#include "support/NginxServer.h"

#include "support/ChildProcess.h"

#include "foundation/FileUtil.h"
#include "foundation/Text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

// Runs one nginx process per object in a fresh folder under /tmp. The constructor makes the
// folder, lets the caller fill it, then draws distinct ports and calls launch, up to three times
// until running_ is set. launch writes the configuration, spawns nginx and polls until it listens,
// exits or runs out of time. pid_ is positive only while a child is still to be reaped, and the
// destructor goes by that.
extern char** environ;

namespace tov::testing {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

} // namespace

bool NginxServer::available()
{
    return ::access(kNginx, X_OK) == 0;
}

NginxServer::NginxServer(std::string_view httpBlock, int portCount,
                         const std::function<void(const std::filesystem::path& directory)>& prepare)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tov-nginx-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    if (prepare)
        prepare(directory_);
    // A port free a moment ago may be taken by another test's server first:
    // then nginx cannot bind it, and it starts again on other ports.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        ports_.clear();
        while (static_cast<int>(ports_.size()) < portCount) {
            // The kernel can hand the same free port out twice in a row.
            int port = freeTcpPort();
            if (std::find(ports_.begin(), ports_.end(), port) == ports_.end())
                ports_.push_back(port);
        }
        launch(httpBlock);
    }
}

void NginxServer::launch(std::string_view httpBlock)
{
    std::string block(httpBlock);
    // With ports_ {8081, 8082}, "{{PORT1}}" becomes "8082"; the closing braces keep it from
    // matching inside "{{PORT10}}".
    for (std::size_t i = 0; i < ports_.size(); ++i)
        block = fd::text::replaceOccurrences(block, "{{PORT" + std::to_string(i) + "}}", std::to_string(ports_[i]));
    block = fd::text::replaceOccurrences(block, "{{DIR}}", directory_.string());
    const std::string dir = directory_.string();
    // Without a daemon or a master process, nginx stays in the spawned process, so pid_ is both
    // the listener and the one to signal.
    std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                         "pid " + dir + "/nginx.pid;\nerror_log stderr warn;\n"
                         "events { worker_connections 256; }\n"
                         "http {\n  access_log off;\n"
                         "  client_body_temp_path " + dir + "/client_body;\n"
                         "  proxy_temp_path " + dir + "/proxy;\n"
                         "  fastcgi_temp_path " + dir + "/fastcgi;\n"
                         "  uwsgi_temp_path " + dir + "/uwsgi;\n"
                         "  scgi_temp_path " + dir + "/scgi;\n"
                         "  default_type application/octet-stream;\n"
                         "  types { text/html html; text/plain txt; application/json json; image/png png; "
                         "application/octet-stream bin; audio/amr amr; }\n" +
                         block + "\n}\n";
    (void)fd::writeFileAtomically(directory_ / "nginx.conf", config);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string stderrPath = dir + "/stderr.log";
    // O_TRUNC empties the log for each attempt, so a bind error from the previous one is not read
    // again below.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {kNginx, "-p", dir, "-c", "nginx.conf", "-e", "stderr"};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kNginx, &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0)
        return;
    // nginx is a process outside the program: wait for its ports, bounded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // nginx has exited and is now reaped; clearing pid_ keeps the destructor from signalling a
        // number the system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        // A taken port ends the wait early; the process is stopped below and the constructor can
        // draw new ports.
        if (std::string log = errorLog(); log.find("Address already in use") != std::string::npos)
            break;
        bool all = true;
        for (int port : ports_)
            all = all && listensOnPort(pid_, port);
        if (all) {
            running_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

NginxServer::~NginxServer()
{
    // Waiting for the exit first means nginx no longer writes into the folder while it is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

std::string NginxServer::errorLog() const
{
    auto text = fd::readFile(directory_ / "stderr.log");
    return text ? *text : std::string();
}

} // namespace tov::testing
