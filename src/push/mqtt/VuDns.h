// Host names to IPv4 addresses: one A query of the client's own over UDP to
// the configured resolver, then the system resolver. The track code tells
// which way answered: 0 the host was an address already, 1 nothing did,
// 2 the system resolver, 3 the client's own query.
//
// Queries carry a random id, and an answer counts only when its question is
// the one asked. Everything is synchronous on the calling thread: a query
// waits at most 4.003 s (program clock).
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class VuDns : public fd::Object {
public:
    enum TrackCode : std::uint8_t { TrackAddress = 0, TrackFailed = 1, TrackSystem = 2, TrackOwnQuery = 3 };
    static constexpr double kReplyTimeout = 4.003;

    static std::optional<std::string> resolveHost(std::string_view host);
    static std::optional<std::string> resolveHost(std::string_view host, std::uint8_t* trackCode);

    // One query to the configured resolver.
    std::optional<std::string> resolveHostQuery(std::string_view host);
    std::vector<std::uint8_t> buildRequestData(std::string_view host);
    std::optional<std::vector<std::uint8_t>> sendAndRecvData(std::span<const std::uint8_t> request);
    std::optional<std::string> processResponse(std::span<const std::uint8_t> response);

    std::uint16_t requestId() const { return iRequestId_; }

    // Test seam: the system resolver (by default the platform's first IPv4
    // answer); an empty function restores it.
    using SystemResolver = std::function<std::string(std::string_view host)>;
    static void setSystemResolver(SystemResolver resolver);

private:
    std::uint16_t iRequestId_ = 0;
    std::vector<std::uint8_t> question_; // the question section asked, to compare answers with
};

} // namespace tov
