// One SRV answer: where a service runs (target and port) and how to choose
// among several (priority, then weight). `sum` and `srvResultsIndex` are the
// ordering step's working values.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>

namespace tov {

class XMPPSRVRecord : public fd::Object {
public:
    static fd::Ref<XMPPSRVRecord> recordWithPriority(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
                                                     std::string target);
    XMPPSRVRecord(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, std::string target);

    std::uint16_t priority() const { return priority_; }
    std::uint16_t weight() const { return weight_; }
    std::uint16_t port() const { return port_; }
    const std::string& target() const { return target_; }
    std::uint32_t sum() const { return sum_; }
    void setSum(std::uint32_t sum) { sum_ = sum; }
    std::uint32_t srvResultsIndex() const { return srvResultsIndex_; }
    void setSrvResultsIndex(std::uint32_t index) { srvResultsIndex_ = index; }

    // Ascending priority: negative, 0 (equal priorities) or positive.
    int compareByPriority(const XMPPSRVRecord& other) const;

    std::string className() const override { return "XMPPSRVRecord"; }
    // "<XMPPSRVRecord:0x... target(host) port(5222) priority(10) weight(60)>"
    std::string description() const override;

private:
    const std::uint16_t priority_;
    const std::uint16_t weight_;
    const std::uint16_t port_;
    const std::string target_;
    std::uint32_t sum_ = 0;
    std::uint32_t srvResultsIndex_ = 0;
};

} // namespace tov
