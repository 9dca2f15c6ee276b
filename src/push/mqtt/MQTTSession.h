// One MQTT connection at a time to the push broker: CONNECT and CONNACK,
// keep-alive pings, the QoS 1 and 2 flows both ways and the vendor extension
// requests, with retransmission and expiry from two rings that a one-second
// timer turns, and a queue for packets the socket cannot take yet. Everything
// runs on the thread of the run loop given to setupWithRunLoop.
//
// Result codes: 0 success, 1 failure or unreadable answer, 2 timed out, 3 not
// sent (not set up, or dropped by close), 4 refused before sending (a field
// longer than its 16-bit count, a packet longer than MQTT allows, or the
// queue of packets waiting for the socket is full). Events: 0 connected, 1 refused, 2 closed,
// 3 connection error, 4 protocol error.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/mqtt/MQTTDecoder.h"
#include "push/mqtt/MQTTEncoder.h"
#include "push/mqtt/MQTTMessage.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tov::dispatch {
class RunLoop;
class Timer;
}

namespace tov {

class MQTTSession;

// One outgoing tracked packet.
class MQttTxFlow : public fd::Object {
public:
    MQttTxFlow(fd::Ref<MQTTMessage> msg, std::uint32_t timeoutTick) : msg_(std::move(msg)), timeoutTick_(timeoutTick) {}
    static fd::Ref<MQttTxFlow> flowWithMsg(fd::Ref<MQTTMessage> msg, std::uint32_t timeoutTick)
    {
        return fd::make<MQttTxFlow>(std::move(msg), timeoutTick);
    }

    const fd::Ref<MQTTMessage>& msg() const { return msg_; }
    void setMsg(fd::Ref<MQTTMessage> msg) { msg_ = std::move(msg); }
    std::uint32_t retryTick() const { return retryTick_; }
    void setRetryTick(std::uint32_t tick) { retryTick_ = tick; }
    std::uint32_t timeoutTick() const { return timeoutTick_; }
    void setTimeoutTick(std::uint32_t tick) { timeoutTick_ = tick; }

private:
    fd::Ref<MQTTMessage> msg_;
    std::uint32_t retryTick_ = 0;
    std::uint32_t timeoutTick_;
};

class MQTTSessionDelegate {
public:
    virtual ~MQTTSessionDelegate() = default;
    // Sent only when the delegate answers true here.
    virtual bool handlesEvents() const { return true; }
    virtual void sessionHandleEvent(MQTTSession&, int /*event*/) {}
    // Always sent. The argument is nil, Text, an Array, or a VuArraryCount object.
    virtual void sessionHandleMessageId(MQTTSession& session, std::uint64_t msgId, int resultCode,
                                        const fd::Value& argument, const std::optional<std::string>& errorDesc) = 0;
    // Incoming PUBLISH packets are examined only when the delegate answers true here.
    virtual bool handlesMessages() const { return false; }
    virtual void sessionNewMessage(MQTTSession&, const MQTTBytes& /*data*/, const std::string& /*topic*/,
                                   std::uint64_t /*msgId*/, std::uint8_t /*qos*/)
    {
    }
};

class MQTTSession : public fd::Object, public MQTTEncoderDelegate, public MQTTDecoderDelegate {
public:
    enum Status : std::int32_t { Created = 0, Connecting = 1, Connected = 2, Ended = 3 };
    enum Event : int { EventConnected = 0, EventRefused = 1, EventClosed = 2, EventError = 3, EventProtocolError = 4 };
    enum Result : int { ResultSuccess = 0, ResultFailed = 1, ResultTimedOut = 2, ResultNotSent = 3, ResultRefused = 4 };

    static constexpr std::uint32_t kRetrySlots = 13;
    static constexpr std::uint32_t kTimeoutSlots = 19;
    static constexpr std::size_t kIdRingSlots = 50;
    static constexpr std::int32_t kConnectTimeout = 10;
    static constexpr std::int32_t kPingTimeout = 10;
    // Requests waiting for the socket at most; one more is refused (result 4).
    static constexpr std::size_t kMaxQueuedPackets = 1000;
    // Incoming QoS 2 messages kept while waiting for PUBREL; the oldest goes first.
    static constexpr std::size_t kMaxPendingIncoming = 100;

    // The delegate is held weakly: it owns the session.
    static fd::Ref<MQTTSession> initWithDelegate(fd::Weak<MQTTSessionDelegate> delegate,
                                                 MQTTWireProfile profile = MQTTWireProfile::Vendor);
    MQTTSession(fd::Weak<MQTTSessionDelegate> delegate, MQTTWireProfile profile);
    ~MQTTSession() override;

    void setupWithRunLoop(const fd::Ref<dispatch::RunLoop>& runLoop, std::string_view mode);
    void setClientId(std::string_view clientId, std::string_view userName, std::string_view password,
                     std::uint16_t keepAlive, bool cleanSession);
    // With SSL the certificate is verified and must carry `peerName` (the
    // host when empty).
    void connectToHost(const std::string& host, std::uint32_t port, bool usingSSL, const std::string& peerName = {});
    void disconnect();
    void close();
    void ping();

    void subscribeToTopic(std::string_view topic, std::uint8_t qos, std::uint64_t msgId);
    void unsubscribeTopic(std::string_view topic, std::uint64_t msgId);
    void publishDataAtMostOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                               std::uint64_t msgId);
    void publishDataAtLeastOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                                std::uint64_t msgId);
    void publishDataExactlyOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                                std::uint64_t msgId);
    void getStatusOfAlias(std::string_view alias, std::uint64_t msgId);
    void getAliasListOfTopic(std::string_view topic, std::uint64_t msgId);
    void getTopicList(std::string_view alias, std::uint64_t msgId);
    void publish2Data(std::span<const std::uint8_t> data, std::string_view topic,
                      std::optional<std::span<const std::uint8_t>> apnPayload, std::uint64_t msgId);
    void pubAckWithMessageId(std::uint64_t msgId);
    void pubCompWithMessageId(std::uint64_t msgId);

    // Codec delegate operations (only the session's own codec counts).
    void encoderHandleEvent(MQTTEncoder& encoder, int event) override;
    void decoderHandleEvent(MQTTDecoder& decoder, int event) override;
    void decoderNewMessage(MQTTDecoder& decoder, const fd::Ref<MQTTMessage>& message) override;

    // The timer's step, public for tests that turn it by hand.
    void timerHandler();
    // A received packet while connected (public for the packet readers' fuzz target).
    void newMessage(const fd::Ref<MQTTMessage>& message);

    std::int32_t status() const { return status_; }
    bool isSetup() const { return setuped_; }
    bool connectionStarted() const { return connectionStarted_; }
    std::uint32_t ticks() const { return ticks_; }
    std::uint16_t keepAliveInterval() const { return keepAliveInterval_; }
    MQTTWireProfile profile() const { return profile_; }
    const std::string& clientId() const { return clientId_; }
    std::size_t blockedQueueSize() const { return blockedQueue_.size(); }
    std::size_t txFlowCount() const { return txFlows_.size(); }
    std::size_t rxFlowCount() const { return rxFlows_.size(); }
    fd::Ref<MQttTxFlow> txFlow(std::uint64_t msgId) const;
    const std::array<std::uint64_t, kIdRingSlots>& compFlows() const { return compFlows_; }
    const std::array<std::uint64_t, kIdRingSlots>& processingFlows() const { return processingFlows_; }
    std::int32_t pingTimer() const { return pingTimer_; }
    // Announced packet lengths above this end the connection (default: the setting).
    void setMaxPacketLength(std::uint32_t length) { maxPacketLength_ = length; }

private:
    using Entry = std::variant<std::uint64_t, fd::Ref<MQTTMessage>>;
    struct Incoming {
        MQTTBytes data;
        std::string topic;
    };

    void error(int event);
    // Why a request must be refused before it is sent; nothing when it may go.
    std::optional<std::string> refusal(const MQTTMessage& message) const;
    void report(std::uint64_t msgId, int code, const fd::Value& argument = fd::Value(),
                const std::optional<std::string>& errorDesc = std::nullopt);
    void tracked(fd::Ref<MQTTMessage> message, std::uint64_t msgId);
    void send(const fd::Ref<MQTTMessage>& message, std::uint64_t msgId, const fd::Ref<MQttTxFlow>& flow);
    void sendUntracked(const fd::Ref<MQTTMessage>& message);
    void drainOneBlocked();
    void removeBlockedId(std::uint64_t msgId);
    void unschedule(std::uint64_t msgId, const MQttTxFlow& flow);
    void complete(std::uint64_t msgId);
    void expireSlot(std::uint32_t slot, int code);

    void handlePublish(const MQTTMessage& message);
    void handlePuback(const MQTTMessage& message);
    void handlePubrec(const MQTTMessage& message);
    void handlePubrel(const MQTTMessage& message);
    void handlePubcomp(const MQTTMessage& message);
    void handleSuback(const MQTTMessage& message);
    void handleUnsuback(const MQTTMessage& message);
    void handlePingresp(const MQTTMessage& message);
    void handleExtension(const MQTTMessage& message);
    // The id of an acknowledgement whose body and flow match; 0 when it does not.
    std::uint64_t acknowledged(const MQTTMessage& message, bool exactLength, std::size_t minLength,
                               std::uint8_t flowType, std::optional<std::uint8_t> flowQos = std::nullopt) const;
    void rememberIncoming(std::uint64_t msgId, Incoming incoming);
    static bool inRing(const std::array<std::uint64_t, kIdRingSlots>& ring, std::uint64_t msgId);

    const MQTTWireProfile profile_;
    fd::Weak<MQTTSessionDelegate> delegate_;
    std::int32_t status_ = Created;
    std::string clientId_;
    std::uint16_t keepAliveInterval_ = 0;
    fd::Ref<dispatch::Timer> timer_;
    std::uint32_t ticks_ = 0;
    std::uint32_t compIndex_ = 0;
    std::uint32_t processingIndex_ = 0;
    bool setuped_ = false;
    fd::Ref<MQTTMessage> connectMessage_;
    fd::Ref<dispatch::RunLoop> runLoop_;
    std::string runLoopMode_;
    bool connectionStarted_ = false;
    fd::Ref<MQTTEncoder> encoder_;
    fd::Ref<MQTTDecoder> decoder_;
    std::unordered_map<std::uint64_t, fd::Ref<MQttTxFlow>> txFlows_;
    std::unordered_map<std::uint64_t, Incoming> rxFlows_;
    std::deque<std::uint64_t> rxOrder_;
    std::int32_t idleTimer_ = 0;
    std::int32_t pingTimer_ = 0;
    std::int32_t connectTimer_ = 0;
    std::deque<Entry> blockedQueue_;
    std::array<std::unordered_set<std::uint64_t>, kRetrySlots> retryRing_;
    std::array<std::vector<std::uint64_t>, kTimeoutSlots> timeoutRing_;
    std::array<std::uint64_t, kIdRingSlots> compFlows_{};
    std::array<std::uint64_t, kIdRingSlots> processingFlows_{};
    std::optional<std::uint32_t> maxPacketLength_;
};

} // namespace tov
