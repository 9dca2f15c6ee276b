/*
 * Runs a real mosquitto as a child process for the tests. The constructor writes certificates,
 * password file and configuration into a new temporary folder, forks, and returns only once the
 * child listens on both ports, so clients may connect at once. The destructor stops the child and
 * deletes the folder. The log lives in that folder and is read from disk on each call, so it must
 * be fetched while the object exists.
 */
#include "MosquittoBroker.h"

#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tov::testing {

MosquittoBroker::MosquittoBroker(const Files& files, const std::string& user, const std::string& password)
{
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tov-mosquitto-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mosquitto folder");
    directory_ = pattern;
    std::ofstream(directory_ / "ca.pem") << files.authorityPem;
    std::ofstream(directory_ / "server.pem") << files.certificatePem;
    std::ofstream(directory_ / "server.key") << files.keyPem;
    std::string passwd = (directory_ / "passwd").string();
    std::string command = "mosquitto_passwd -b -c '" + passwd + "' '" + user + "' '" + password + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("mosquitto_passwd");
    port_ = freeTcpPort();
    plainPort_ = freeTcpPort();
    // Nothing is bound to the first port yet, so the second search may return the same one.
    while (plainPort_ == port_)
        plainPort_ = freeTcpPort();
    std::ofstream config(directory_ / "mosquitto.conf");
    config << "log_dest file " << logPath().string() << "\n"
           << "log_type all\n"
           << "listener " << port_ << " 127.0.0.1\n"
           << "cafile " << (directory_ / "ca.pem").string() << "\n"
           << "certfile " << (directory_ / "server.pem").string() << "\n"
           << "keyfile " << (directory_ / "server.key").string() << "\n"
           << "listener " << plainPort_ << " 127.0.0.1\n"
           << "allow_anonymous false\n"
           << "password_file " << passwd << "\n"
           << "persistence false\n"
           << "user root\n"
           << "max_inflight_messages 0\n"
           << "max_queued_messages 100000\n";
    // Flushes the configuration to disk before the child reads it.
    config.close();
    std::string configPath = (directory_ / "mosquitto.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("mosquitto", "mosquitto", "-c", configPath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listensOnPort(pid_, port_) || !listensOnPort(pid_, plainPort_)) {
        int status = 0;
        // The child may exit early, with 127 if mosquitto cannot be run. Checking for that avoids
        // waiting out the ten seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end)
            throw std::runtime_error("mosquitto did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string MosquittoBroker::log() const
{
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

MosquittoBroker::~MosquittoBroker()
{
    // A pid of -1 would make kill() signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    // The error_code form does not throw on a file system error, as a destructor should not.
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace tov::testing
