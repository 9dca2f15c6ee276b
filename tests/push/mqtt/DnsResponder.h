// A UDP peer on a free loopback port that answers DNS queries as the test
// scripts: A records for known names, or any bytes the test builds, or silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tov::testing {

class DnsResponder {
public:
    // Given the query, answers the reply bytes, or nothing for silence.
    using Script = std::function<std::optional<std::string>(const std::string& query)>;

    DnsResponder();
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    int port() const { return port_; }
    // Answers A queries for the names (any case) with their addresses; others with NXDOMAIN.
    void setRecords(std::map<std::string, std::string> records);
    // Replaces the answering with a script.
    void setScript(Script script);
    std::vector<std::string> queries() const;

    // The A-record answer to a query, as a resolver would send it.
    static std::string answer(const std::string& query, const std::string& address);
    // The name a query asks for ("a.b"), empty when it cannot be read.
    static std::string questionName(const std::string& query);

private:
    void serve();

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Script script_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

} // namespace tov::testing
