// Where the push client's services are: host names, ports, fixed fallback
// addresses, the upload key and the provisioning profile, all settings
// (foundation/Settings.h) whose defaults are the client's own.
#pragma once

#include <cstdint>
#include <string>

namespace tov {

struct VuEndpoint {
    std::string host;     // resolved before each use
    std::uint16_t port;
    std::string fallback; // dotted IPv4 address used when the host does not resolve
};

struct VuSettings {
    VuEndpoint registration; // "vivud.reg.*", port 8383
    VuEndpoint ticket;       // "vivud.ticket.*", port 9999
    VuEndpoint broker;       // "vivud.broker.*", port 1883
    VuEndpoint token;        // "vivud.token.*", port 7038
    std::string dnsServer;   // "vivud.dns.server": the resolver the client's own queries go to
    std::uint16_t dnsPort;   // "vivud.dns.port", 53
    std::string tokenKey;    // "vivud.token.key": the 16-byte AES key of the token upload
    std::string provisioningProfile; // "vivud.provision.path": none by default
    std::uint32_t maxPacketLength;   // "vivud.mqtt.maxpacket": announced lengths above it end the connection

    // Read now from the shared settings.
    static VuSettings current();
};

} // namespace tov
