// The push client's operations over one MQTT session: connect with the stored
// credentials to the broker the ticket lookup names, one session request per
// operation under a fresh 64-bit id whose caller block waits in a map, result
// codes mapped to the client's, received messages and presence events posted
// on the main thread and acknowledged afterwards, and the connection tracking
// report. Everything runs on the client thread.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/mqtt/MQTTSession.h"
#include "push/mqtt/VuResults.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace tov {

class VuMqttService;
class VuAliasService;
class VuUserDefauts;

// What the service needs of the connection manager that owns it.
class VuMqttServiceOwner {
public:
    virtual ~VuMqttServiceOwner() = default;
    virtual fd::Ref<VuUserDefauts> userDefauts() const = 0;
    virtual fd::Ref<VuAliasService> aliasService() const = 0;
    // 0 not reachable, 1 Wi-Fi or local, 2 cellular.
    virtual int reachabilityStatus() const = 0;
    virtual void mqttServiceConnected(VuMqttService& service) = 0;
    virtual void mqttServiceDisconnected(VuMqttService& service) = 0;
    // Runs the block on the client thread later, without waiting.
    virtual void doBlockOnClientThread(std::function<void()> block) = 0;
    // The broker's address and port and the name its certificate must carry;
    // rebuilds the tracking record. False when there is none.
    virtual bool getMqttHost(std::string& host, std::uint16_t& port, std::string& peerName, MQTTBytes& track) = 0;
};

// One pending request: its id and the caller's block.
class VuMqttCallback : public fd::Object {
public:
    using Block = std::variant<VuSuccBlock, VuObjectBlock, VuListBlock>;
    enum class Kind { Result, String, Array, ArrayCount };

    VuMqttCallback(Kind kind, Block block);
    static fd::Ref<VuMqttCallback> initWithResultBlock(VuSuccBlock block);
    static fd::Ref<VuMqttCallback> initWithStringResultBlock(VuObjectBlock block);
    static fd::Ref<VuMqttCallback> initWithArrayResultBlock(VuArrayBlock block);
    static fd::Ref<VuMqttCallback> initWithArrayCountResultBlock(VuListBlock block);

    // Milliseconds since 1970 shifted left 23 bits, ORed with 23 bits of rand().
    static std::uint64_t generateNewMessageId();

    std::uint64_t msgId() const { return msgId_; }
    Kind kind() const { return kind_; }
    const Block& block() const { return block_; }

private:
    std::uint64_t msgId_;
    Kind kind_;
    Block block_;
};

class VuMqttService : public fd::Object, public MQTTSessionDelegate {
public:
    static constexpr std::uint16_t kKeepAlive = 290;

    // Creates the session and seeds rand() from the time in microseconds.
    // The service speaks the vendor profile; the standard one serves tests
    // against brokers that refuse it.
    explicit VuMqttService(fd::Weak<VuMqttServiceOwner> owner);
    static fd::Ref<VuMqttService> make(fd::Weak<VuMqttServiceOwner> owner,
                                       MQTTWireProfile profile = MQTTWireProfile::Vendor);
    ~VuMqttService() override;

    void setup();
    void connect();
    void disconnect();
    void close();
    void ping();

    void subscribeToTopic(const std::string& topic, std::uint8_t qos, VuSuccBlock block);
    void unsubscribeTopic(const std::string& topic, VuSuccBlock block);
    void publishData(std::vector<std::uint8_t> data, const std::string& topic, std::uint8_t qos, bool retain,
                     VuSuccBlock block);
    void publish2Data(std::vector<std::uint8_t> data, const std::string& topic,
                      std::optional<std::vector<std::uint8_t>> apnPayload, VuSuccBlock block);
    void getStatusOfAlias(const std::string& alias, VuObjectBlock block);
    void getAliasListOfTopic(const std::string& topic, VuListBlock block);
    void getTopicList(const std::string& alias, VuArrayBlock block);
    void innerReport(const std::string& name, std::vector<std::uint8_t> data);

    // Session delegate.
    void sessionHandleEvent(MQTTSession& session, int event) override;
    void sessionHandleMessageId(MQTTSession& session, std::uint64_t msgId, int resultCode, const fd::Value& argument,
                                const std::optional<std::string>& errorDesc) override;
    bool handlesMessages() const override { return true; }
    void sessionNewMessage(MQTTSession& session, const MQTTBytes& data, const std::string& topic,
                           std::uint64_t msgId, std::uint8_t qos) override;
    void handleResult(long code, std::uint64_t msgId, const fd::Value& argument,
                      const std::optional<std::string>& errorDesc);

    bool isSetup() const { return setuped_; }
    bool mqttConnected() const { return mqttConnected_; }
    bool connectionStarted() const { return connectionStarted_; }
    std::size_t pendingRequests() const { return sendingRequestDict_.size(); }
    const MQTTBytes& connTrackInfo() const { return connTrackInfo_; }
    const fd::Ref<MQTTSession>& mqttSession() const { return mqttSession_; }

private:
    std::uint64_t keep(fd::Ref<VuMqttCallback> callback);
    void acknowledge(std::uint64_t msgId, std::uint8_t qos);

    fd::Weak<VuMqttServiceOwner> owner_;
    fd::Ref<MQTTSession> mqttSession_;
    bool setuped_ = false;
    bool mqttConnected_ = false;
    bool connectionStarted_ = false;
    std::unordered_map<std::uint64_t, fd::Ref<VuMqttCallback>> sendingRequestDict_;
    MQTTBytes connTrackInfo_;
};

} // namespace tov
