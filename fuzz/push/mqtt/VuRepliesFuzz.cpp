// Replies from the push services: registration and ticket bodies, token
// service frames and their judgement, and provisioning profiles.
#include "push/mqtt/VuBootstrap.h"
#include "push/mqtt/VuDeviceTokenReport.h"
#include "push/mqtt/VuSingleTcpRequest.h"

#include <cstdlib>

using namespace tov;

// Gives the same bytes to each reader in turn, so one input serves as registration, ticket, token
// frame and profile.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    VuRegistration::readReply(bytes);
    std::string host;
    std::uint16_t port = 0;
    // A ticket reported as read must have filled in both a host and a nonzero port.
    if (VuTicket::readReply(bytes, host, port) && (port == 0 || host.empty()))
        std::abort();
    auto reply = VuSingleTcpRequest::replyFromFrame(bytes, "qfex-mlorv-ua-tz");
    long result = VuDeviceTokenReport::resultForReply(0, reply);
    if (result != 0 && result != 1)
        std::abort();
    // Judges the raw bytes too, so the judgement also sees bodies that did not come out of a
    // frame.
    VuDeviceTokenReport::resultForReply(0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::string environment;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int code = VuDeviceTokenReport::apsEnvironmentFromProfile(text, environment);
    // A nonzero code must leave environment untouched or empty.
    if (code != 0 && !environment.empty())
        std::abort();
    return 0;
}
