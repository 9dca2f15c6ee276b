// Starting tinyproxy and microsocks and waiting for their ports.
#include "support/ProxyPeers.h"

#include "support/ChildProcess.h"

#include "foundation/FileUtil.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tov::testing {

namespace {

// Each constructor takes a free port, hands it to the child through a configuration file or
// arguments, and sets running_ once the child is seen listening there; a start that fails leaves
// isRunning() false. The destructors end the child with SIGTERM, and tinyproxy's directory, which
// holds its configuration and its log, goes after the process.
constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";

// A peer is a process outside the program: wait for its own port, bounded.
bool waitForPort(const ChildProcess& process, int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (listensOnPort(process.pid(), port))
            return true;
        // Signal 0 delivers nothing and only asks whether the pid exists, so a child that is gone
        // ends the wait before the ten seconds are over.
        if (::kill(process.pid(), 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

bool TinyproxyServer::available()
{
    return ::access(kTinyproxy, X_OK) == 0;
}

TinyproxyServer::TinyproxyServer(std::optional<Credentials> basicAuth, std::string outgoing)
{
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/tov-tinyproxy-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    port_ = freeTcpPort();
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\n"
                         "DisableViaHeader Yes\nLogLevel Connect\nLogFile \"" +
                         (directory_ / "tinyproxy.log").string() + "\"\n";
    if (!outgoing.empty())
        config += "Bind " + outgoing + "\n";
    if (basicAuth)
        config += "BasicAuth " + basicAuth->user + " " + basicAuth->password + "\n";
    (void)fd::writeFileAtomically(directory_ / "tinyproxy.conf", config);
    // With -d tinyproxy stays in the foreground, so the pid waited for and signalled is the
    // proxy's own.
    process_ = ChildProcess::start({kTinyproxy, "-d", "-c", (directory_ / "tinyproxy.conf").string()});
    running_ = process_ && waitForPort(*process_, port_);
}

TinyproxyServer::~TinyproxyServer()
{
    if (process_)
        process_->kill(SIGTERM);
    // Members are destroyed only after this body, so without the reset the ChildProcess would
    // outlive the directory its log is in.
    process_.reset();
    std::error_code ec;
    // The overload with an error code, since an exception leaving a destructor ends the test
    // binary.
    std::filesystem::remove_all(directory_, ec);
}

std::string TinyproxyServer::log() const
{
    auto text = fd::readFile(directory_ / "tinyproxy.log");
    return text ? *text : std::string();
}

bool MicrosocksServer::available()
{
    return ::access(kMicrosocks, X_OK) == 0;
}

MicrosocksServer::MicrosocksServer(std::string outgoing)
{
    port_ = freeTcpPort();
    std::vector<std::string> arguments = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (!outgoing.empty()) {
        arguments.push_back("-b");
        arguments.push_back(outgoing);
    }
    process_ = ChildProcess::start(arguments);
    running_ = process_ && waitForPort(*process_, port_);
}

MicrosocksServer::~MicrosocksServer()
{
    if (process_)
        process_->kill(SIGTERM);
}

std::string MicrosocksServer::output() const
{
    return process_ ? process_->output() : std::string();
}

} // namespace tov::testing
