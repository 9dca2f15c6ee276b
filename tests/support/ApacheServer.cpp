// Writing the configuration, starting apache2, waiting for its port, stopping it.
#include "support/ApacheServer.h"

#include "support/ChildProcess.h"

#include "foundation/FileUtil.h"
#include "foundation/Text.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tov::testing {

namespace {

// Runs a private apache2 for the lifetime of one object, out of a temporary directory that holds
// its configuration, logs, pid file and document root. The constructor does everything up to a
// listening port, and only that port being seen sets running_. After a failed start, errorLog()
// gives the reason for as long as the object lives, since the destructor deletes the directory.
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kApacheModules = "/usr/lib/apache2/modules/";

} // namespace

bool ApacheServer::available()
{
    return ::access(kApache, X_OK) == 0;
}

ApacheServer::ApacheServer(std::string_view body,
                           const std::function<void(const std::filesystem::path& directory)>& prepare)
{
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/tov-apache-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    port_ = freeTcpPort();
    const std::string dir = directory_.string();
    std::string config = "ServerRoot \"" + dir + "\"\nListen 127.0.0.1:{{PORT}}\nServerName 127.0.0.1\n";
    // For example, auth_basic yields "LoadModule auth_basic_module
    // /usr/lib/apache2/modules/mod_auth_basic.so".
    for (const char* module : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                               "auth_digest"})
        config += "LoadModule " + std::string(module) + "_module " + kApacheModules + "mod_" + module + ".so\n";
    config += "User www-data\nGroup www-data\n"
              "PidFile {{DIR}}/apache.pid\nErrorLog {{DIR}}/error.log\nLogLevel warn\n"
              "DefaultRuntimeDir {{DIR}}/run\nMutex file:{{DIR}}/run default\n"
              "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 8\n"
              "KeepAlive On\nDocumentRoot \"{{DIR}}/www\"\n"
              "<Directory \"{{DIR}}/www\">\n  Require all granted\n</Directory>\n";
    // Appended before the replacements below, so the caller's text may use {{PORT}} and {{DIR}}
    // too.
    config += body;
    config = fd::text::replaceOccurrences(config, "{{PORT}}", std::to_string(port_));
    config = fd::text::replaceOccurrences(config, "{{DIR}}", dir);
    std::filesystem::create_directories(directory_ / "run");
    std::filesystem::create_directories(directory_ / "www");
    (void)fd::writeFileAtomically(directory_ / "apache2.conf", config);
    // Runs once www exists but before the permission pass, so files written here become readable
    // to the children as well.
    if (prepare)
        prepare(directory_);
    // The children (www-data) read the served files and the password file.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(directory_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto extra = it->is_directory() ? std::filesystem::perms::others_read | std::filesystem::perms::others_exec
                                              : std::filesystem::perms::others_read;
        std::filesystem::permissions(it->path(), extra, std::filesystem::perm_options::add, ec);
    }
    // The walk above visits only what lies below the directory. mkdtemp creates the directory
    // itself with mode 0700, which would keep www-data from reaching anything inside.
    std::filesystem::permissions(directory_,
                                 std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ec);

    // FOREGROUND keeps apache from detaching, so the pid held here stays the server's own for the
    // port check and for SIGTERM.
    process_ = ChildProcess::start({kApache, "-f", (directory_ / "apache2.conf").string(), "-DFOREGROUND"});
    if (!process_)
        return;
    // apache is a process outside the program: wait for its port, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (listensOnPort(process_->pid(), port_)) {
            running_ = true;
            return;
        }
        if (::kill(process_->pid(), 0) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ApacheServer::~ApacheServer()
{
    // SIGTERM lets the parent stop its children before it goes.
    if (process_)
        process_->kill(SIGTERM);
    process_.reset();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(directory_, ec);
}

std::string ApacheServer::errorLog() const
{
    // Errors met before apache opens its log, such as a bad directive, appear only in the process
    // output, so both are joined; an unreadable log counts as empty.
    auto text = fd::readFile(directory_ / "error.log");
    return (text ? *text : std::string()) + (process_ ? process_->output() : std::string());
}

} // namespace tov::testing
