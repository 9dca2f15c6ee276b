// Debian's mosquitto as a real broker: started as a child process on a free
// loopback port with its own configuration in a temporary folder (a TLS
// listener with a test authority and a plain one, one user with a password,
// no anonymous clients, no persistence, everything logged), stopped by its
// process id.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tov::testing {

class MosquittoBroker {
public:
    struct Files {
        std::string authorityPem;
        std::string certificatePem;
        std::string keyPem;
    };

    // Throws when the broker cannot be started.
    MosquittoBroker(const Files& files, const std::string& user, const std::string& password);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // The TLS listener's port, and the plain one's.
    int port() const { return port_; }
    int plainPort() const { return plainPort_; }
    // What the broker logged so far.
    std::string log() const;
    // The authority's PEM file, for clients that want a path.
    std::filesystem::path authorityFile() const { return directory_ / "ca.pem"; }

private:
    std::filesystem::path directory_;
    std::filesystem::path logPath() const { return directory_ / "mosquitto.log"; }

    int port_ = 0;
    int plainPort_ = 0;
    pid_t pid_ = -1;
};

} // namespace tov::testing
