// Registration and ticket requests over the platform's URL loading.
#include "push/mqtt/VuBootstrap.h"

#include "network/URLConnection.h"
#include "network/UdpSocket.h"
#include "push/mqtt/VuDns.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuSettings.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

#include <cctype>

namespace tov {

namespace {

constexpr double kHttpTimeout = 10.0;

int versionNumber()
{
    std::string digits;
    for (char c : std::string_view(kVuSdkVersion))
        if (c != '.')
            digits += c;
    return std::atoi(digits.c_str());
}

std::string hostForUrl(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// One JSON POST; the reply object, or a failure already logged with `messages`.
struct Messages {
    const char* json;
    const char* http;
    const char* notJson;
    const char* notObject;
};

std::optional<fd::Value> readObject(std::span<const std::uint8_t> body, const Messages& messages)
{
    auto parsed = objectFromJSONData(body);
    if (!parsed) {
        VuLog(4, messages.notJson, parsed.error().description().c_str());
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        VuLog(4, "%s", messages.notObject);
        return std::nullopt;
    }
    return parsed.value();
}

const Messages kRegistrationMessages{"registration json error %s", "registration http error %s",
                                     "registration resolve result data failed with error %s",
                                     "registration resolve result data failed with no dictionary data"};
const Messages kTicketMessages{"get ticket param json error %s", "get ticket http error %s",
                               "get ticket resolve result data failed with error %s",
                               "get ticket resolve result data failed with no dictionary data"};

// The reply body of one JSON POST, or nothing (logged).
std::optional<std::vector<std::uint8_t>> postJson(const VuEndpoint& endpoint, const std::string& address,
                                                  const std::string& path, const fd::Value& body,
                                                  const Messages& messages)
{
    auto data = JSONData(body);
    if (!data) {
        VuLog(4, messages.json, data.error().description().c_str());
        return std::nullopt;
    }
    net::URLRequest request("https://" + hostForUrl(endpoint.host) + ":" + std::to_string(endpoint.port) + path,
                            net::URLRequestCachePolicy::UseProtocolCachePolicy, kHttpTimeout);
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Content-Type");
    request.setConnectAddress(address);
    request.setHTTPBody(std::move(data.value()));
    auto reply = net::URLConnection::sendSynchronousRequest(request);
    if (!reply) {
        VuLog(4, messages.http, reply.error().description().c_str());
        return std::nullopt;
    }
    return std::move(reply->data);
}

// A host name (letters, digits, hyphens and dots) or a dotted IPv4 address.
bool plausibleHost(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (net::isIPv4Address(host))
        return true;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return host.front() != '.' && host.front() != '-';
}

} // namespace

void VuRegistration::doRegistrationWithClientInfo(const std::optional<std::string>& clientInfo,
                                                  const std::optional<std::string>& appkey,
                                                  const std::optional<std::string>& deviceId,
                                                  const Finished& onFinished)
{
    VuEndpoint endpoint = VuSettings::current().registration;
    auto address = VuDns::resolveHost(endpoint.host);
    if (!address) {
        VuLog(4, "resolve reg host ip failed");
        address = endpoint.fallback;
    }
    fd::DictionaryBuilder body;
    if (appkey)
        body.set("a", fd::Value(*appkey));
    body.set("p", fd::Value(1));
    if (deviceId)
        body.set("d", fd::Value(*deviceId));
    body.set("t", fd::Value(""));
    body.set("r", fd::Value("0"));
    body.set("v", fd::Value(versionNumber()));
    if (clientInfo)
        body.set("c", fd::Value(*clientInfo));
    auto data = postJson(endpoint, *address, "/device/reg/", body.build(), kRegistrationMessages);
    auto reply = data ? readReply(*data) : std::nullopt;
    if (!reply) {
        onFinished(false, fd::Value());
        return;
    }
    onFinished(true, *reply);
}

std::optional<fd::Value> VuRegistration::readReply(std::span<const std::uint8_t> body)
{
    return readObject(body, kRegistrationMessages);
}

bool VuTicket::ticketHttpRequest(const Request& request, std::string& host, std::uint16_t& port,
                                 std::uint8_t& dnsTrack)
{
    VuEndpoint endpoint = VuSettings::current().ticket;
    auto address = VuDns::resolveHost(endpoint.host, &dnsTrack);
    if (!address) {
        VuLog(4, "resolve ticket host failed");
        address = endpoint.fallback;
    }
    fd::DictionaryBuilder body;
    if (request.appkey)
        body.set("a", fd::Value(*request.appkey));
    body.set("p", fd::Value(1));
    body.set("v", fd::Value(kVuSdkVersion));
    body.set("o", fd::Value(request.reachabilityStatus));
    if (request.clientId)
        body.set("c", fd::Value(*request.clientId));
    auto data = postJson(endpoint, *address, "/", body.build(), kTicketMessages);
    return data && readReply(*data, host, port);
}

bool VuTicket::readReply(std::span<const std::uint8_t> body, std::string& host, std::uint16_t& port)
{
    auto reply = readObject(body, kTicketMessages);
    if (!reply)
        return false;
    const fd::Value& answer = (*reply)["c"];
    if (!answer.isText()) {
        VuLog(4, "get ticket resolve result data failed response failed, value is not string");
        return false;
    }
    std::string_view text = answer.text();
    if (!text.starts_with("tcp://")) {
        VuLog(4, "get ticket resolve result data failed, resp data has no tcp prefix");
        return false;
    }
    text.remove_prefix(6);
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        VuLog(4, "get ticket resolve ip and port failed, components less then 2");
        return false;
    }
    std::string_view first = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    std::string_view second = rest.substr(0, rest.find(':'));
    // At most five digits are read: a longer run would overflow the number.
    int number = 0;
    bool digits = !second.empty() && second.size() <= 5;
    for (std::size_t i = 0; digits && i < second.size(); ++i) {
        digits = std::isdigit(static_cast<unsigned char>(second[i]));
        number = number * 10 + (second[i] - '0');
    }
    // Only a broker that can be reached is taken; anything else falls back.
    if (!plausibleHost(first) || !digits || number < 1 || number > 65535) {
        VuLog(4, "get ticket resolve ip and port failed, host or port illegal");
        return false;
    }
    host = std::string(first);
    port = static_cast<std::uint16_t>(number);
    return true;
}

bool VuTicket::getMqttHost(const Request& request, Broker& broker, MQTTBytes& track)
{
    track.clear();
    mqttAppendByte(track, 1);
    mqttAppendByte(track, 0);
    std::string host;
    std::uint16_t port = 0;
    std::uint8_t ticketTrack = VuDns::TrackFailed;
    bool ticketed = ticketHttpRequest(request, host, port, ticketTrack);
    mqttAppendByte(track, ticketTrack);
    VuEndpoint fallback = VuSettings::current().broker;
    if (ticketed) {
        mqttAppendByte(track, 2);
    } else {
        mqttAppendByte(track, 1);
        VuLog(4, "get ticket failed, use default push host");
        host = fallback.host;
        port = fallback.port;
    }
    std::uint8_t brokerTrack = VuDns::TrackFailed;
    auto address = VuDns::resolveHost(host, &brokerTrack);
    mqttAppendByte(track, brokerTrack);
    if (!address) {
        VuLog(1, "mqtt resolve host(%s) failed", host.c_str());
        address = fallback.fallback;
    }
    broker.host = *address;
    broker.port = port;
    broker.peerName = host;
    return true;
}

} // namespace tov
