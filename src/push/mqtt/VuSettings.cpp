// Defaults: the service's hosts are placeholders that resolve nowhere and the
// fallback addresses belong to documentation ranges, so nothing leaves the
// machine until a deployment names its own endpoints.
#include "push/mqtt/VuSettings.h"

#include "foundation/Settings.h"
#include "push/mqtt/MQTTDecoder.h"

#include <algorithm>

namespace tov {

namespace {

std::uint16_t port(const fd::Settings& s, const char* key, std::uint16_t fallback)
{
    std::int64_t v = s.integer(key, fallback);
    return v >= 1 && v <= 65535 ? static_cast<std::uint16_t>(v) : fallback;
}

VuEndpoint endpoint(const fd::Settings& s, const std::string& name, const char* host, std::uint16_t defaultPort,
                    const char* fallback)
{
    return {s.string("vivud." + name + ".host", host), port(s, ("vivud." + name + ".port").c_str(), defaultPort),
            s.string("vivud." + name + ".fallback", fallback)};
}

} // namespace

VuSettings VuSettings::current()
{
    const fd::Settings& s = fd::Settings::shared();
    VuSettings v;
    v.registration = endpoint(s, "reg", "reg.vivud.invalid", 8383, "192.0.2.10");
    v.ticket = endpoint(s, "ticket", "ticket.vivud.invalid", 9999, "192.0.2.11");
    v.broker = endpoint(s, "broker", "push.vivud.invalid", 1883, "192.0.2.12");
    v.token = endpoint(s, "token", "token.vivud.invalid", 7038, "192.0.2.13");
    v.dnsServer = s.string("vivud.dns.server", "192.0.2.53");
    v.dnsPort = port(s, "vivud.dns.port", 53);
    v.tokenKey = s.string("vivud.token.key", "qfex-mlorv-ua-tz");
    v.provisioningProfile = s.string("vivud.provision.path", "");
    std::int64_t cap = s.integer("vivud.mqtt.maxpacket", MQTTDecoder::kDefaultMaxLength);
    v.maxPacketLength = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cap, 0, 268435455));
    return v;
}

} // namespace tov
