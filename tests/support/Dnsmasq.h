// Debian's dnsmasq as the SRV resolver's nameserver in a test: started on a
// free loopback port (another port when the first is taken meanwhile) with
// the given "--srv-host" records and no other data, made the nameserver of
// the resolver setting, and ready once it answers the first record's name.
// Stopped by its process id when the object goes.
#pragma once

#include "support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace tov::testing {

class Dnsmasq {
public:
    // Each entry is the value of one "--srv-host" option.
    explicit Dnsmasq(const std::vector<std::string>& srvHosts);
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    bool started() const { return started_; }
    int port() const { return port_; }
    // What dnsmasq wrote, for a failure message.
    std::string output() const;

    // Points the resolver setting at 127.0.0.1:port; false when the setting was refused.
    static bool useNameserver(int port);

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace tov::testing
