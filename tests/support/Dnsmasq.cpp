// Starting dnsmasq, retried on a new port, and waiting until it answers.
#include "support/Dnsmasq.h"

#include "foundation/Settings.h"
#include "network/SrvQuery.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tov::testing {

// Every early return leaves started_ false, so the tests must ask started() before they rely on
// the server.
Dnsmasq::Dnsmasq(const std::vector<std::string>& srvHosts)
{
    const passwd* user = getpwuid(getuid());
    // A free port may be taken again before dnsmasq binds it: try a few.
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
        port_ = freeUdpPort();
        // "-k" keeps dnsmasq in the foreground, so the child's process id is the server's own, and
        // "--log-facility=-" sends its log to stderr, where waitForOutput() finds it. Naming the
        // current user keeps it from changing to another account.
        std::vector<std::string> arguments = {"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                              "--listen-address=127.0.0.1", "--bind-interfaces",
                                              "--port=" + std::to_string(port_), "--pid-file",
                                              std::string("--user=") + (user ? user->pw_name : "root"),
                                              "--log-facility=-"};
        for (const auto& host : srvHosts)
            arguments.push_back("--srv-host=" + host);
        process_ = ChildProcess::start(arguments);
        // Dropping the object kills and reaps the failed server, and the null pointer lets the
        // loop try again.
        if (process_ && !process_->waitForOutput("started, version"))
            process_.reset();
    }
    if (!process_)
        return;
    if (!useNameserver(port_))
        return;
    // Without records there is no name to ask for, so the log line has to do.
    if (srvHosts.empty()) {
        started_ = true;
        return;
    }
    // Its log line may come before its socket answers: wait, bounded.
    const std::string name = srvHosts.front().substr(0, srvHosts.front().find(','));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asks at least once. The name is the record up to its first comma:
    // "_a._tcp.test,localhost,5000" asks for "_a._tcp.test".
    while (!(started_ = net::SrvQuery::run(name).status == net::DnsStatus::NoError) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Dnsmasq::~Dnsmasq() = default;

std::string Dnsmasq::output() const
{
    return process_ ? process_->output() : "dnsmasq did not start";
}

// Goes through the same argument parser as a command line, with "test" in the place of the
// program's name.
bool Dnsmasq::useNameserver(int port)
{
    std::string setting = std::string(net::SrvQuery::kNameserversSetting) + "=127.0.0.1:" + std::to_string(port);
    const char* argv[] = {"test", "--set", setting.c_str()};
    return fd::Settings::shared().applyArguments(3, argv).ok();
}

} // namespace tov::testing
