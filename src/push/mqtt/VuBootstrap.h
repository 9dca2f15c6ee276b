// The two HTTPS exchanges before a connection: device registration, which
// issues the MQTT credentials, and the ticket lookup, which names the broker
// (with the default broker as fallback). Both resolve their host with the
// client's DNS client, connect to that address and check the certificate
// against the host name. Synchronous on the calling thread.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/mqtt/MQTTMessage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tov {

inline constexpr const char* kVuSdkVersion = "1.4.7";

class VuRegistration : public fd::Object {
public:
    // Called once, before doRegistration returns, with the reply object on success.
    using Finished = std::function<void(bool success, const fd::Value& reply)>;

    void doRegistrationWithClientInfo(const std::optional<std::string>& clientInfo,
                                      const std::optional<std::string>& appkey,
                                      const std::optional<std::string>& deviceId, const Finished& onFinished);
    // The reply object of a registration reply body, nothing (logged) when it is none.
    static std::optional<fd::Value> readReply(std::span<const std::uint8_t> body);
};

class VuTicket {
public:
    struct Request {
        std::optional<std::string> appkey;
        std::optional<std::string> clientId;
        int reachabilityStatus = 0;
    };
    struct Broker {
        std::string host;     // the address to connect to
        std::uint16_t port = 0;
        std::string peerName; // the name the broker was looked up by
    };

    // Always gives a broker; rebuilds the 5-byte tracking record.
    static bool getMqttHost(const Request& request, Broker& broker, MQTTBytes& track);
    // True only when the ticket reply named a host and a port.
    static bool ticketHttpRequest(const Request& request, std::string& host, std::uint16_t& port,
                                  std::uint8_t& dnsTrack);
    // The broker a ticket reply body names: "tcp://" HOST ":" PORT in "c",
    // HOST a name or a dotted IPv4 address, PORT 1-65535. False (logged) otherwise.
    static bool readReply(std::span<const std::uint8_t> body, std::string& host, std::uint16_t& port);
};

} // namespace tov
