// The push client's packets: MQTTMessage with its factories, the vendor
// extension packet, the field writers, and the wire profile that says how
// wide message ids are and which protocol level CONNECT announces.
//
// The vendor profile (level 19, 64-bit ids) is what the service speaks and
// the default everywhere; the standard 3.1 profile (level 3, 16-bit ids, ids
// below 65536) exists for tests and measurements against brokers that refuse
// level 19.
#pragma once

#include "foundation/Object.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

// The largest body the remaining-length field can carry (four bytes).
inline constexpr std::size_t kMQTTMaxRemainingLength = 268435455;

using MQTTBytes = std::vector<std::uint8_t>;

enum class MQTTWireProfile : std::uint8_t { Vendor, Standard31 };

// Bytes of a message id on the wire: 8 (vendor) or 2.
std::size_t mqttMessageIdSize(MQTTWireProfile profile);
std::uint8_t mqttProtocolLevel(MQTTWireProfile profile);

// A string or length-prefixed data field holds at most this many bytes.
inline constexpr std::size_t kMQTTMaxFieldLength = 65535;

// ---- field writers ----
void mqttAppendByte(MQTTBytes& out, std::uint8_t byte);
void mqttAppendUInt16BigEndian(MQTTBytes& out, std::uint16_t value);
void mqttAppendUInt32BigEndian(MQTTBytes& out, std::uint32_t value);
void mqttAppendUInt64BigEndian(MQTTBytes& out, std::uint64_t value);
// A 16-bit byte count and the bytes; absent text is written as empty. False
// (nothing appended) when the field is longer than kMQTTMaxFieldLength.
[[nodiscard]] bool mqttAppendMQTTString(MQTTBytes& out, std::optional<std::string_view> text);
[[nodiscard]] bool mqttAppendMQTTData(MQTTBytes& out, std::optional<std::span<const std::uint8_t>> data);
// Overwrites the first two bytes with the buffer's length minus 2; a buffer
// shorter than 2 bytes becomes 00 00.
void mqttReviseLength(MQTTBytes& out);
// The id in the profile's width (the low 16 bits in the standard profile).
void mqttAppendMessageId(MQTTBytes& out, std::uint64_t id, MQTTWireProfile profile);
// Reads a big-endian id of the profile's width at `at`; the caller checks the length.
std::uint64_t mqttReadMessageId(std::span<const std::uint8_t> bytes, std::size_t at, MQTTWireProfile profile);

// Packet types.
enum MQTTMessageType : std::uint8_t {
    MQTTConnect = 1,
    MQTTConnack = 2,
    MQTTPublish = 3,
    MQTTPuback = 4,
    MQTTPubrec = 5,
    MQTTPubrel = 6,
    MQTTPubcomp = 7,
    MQTTSubscribe = 8,
    MQTTSuback = 9,
    MQTTUnsubscribe = 10,
    MQTTUnsuback = 11,
    MQTTPingreq = 12,
    MQTTPingresp = 13,
    MQTTDisconnect = 14,
    MQTTExtension = 15,
};

class MQTTMessage : public fd::Object {
public:
    MQTTMessage(std::uint8_t type, std::uint8_t qos, bool retainFlag, bool dupFlag, std::optional<MQTTBytes> data);

    static fd::Ref<MQTTMessage> initWithType(std::uint8_t type);
    static fd::Ref<MQTTMessage> initWithType(std::uint8_t type, std::optional<MQTTBytes> data);
    static fd::Ref<MQTTMessage> initWithType(std::uint8_t type, std::uint8_t qos, std::optional<MQTTBytes> data);
    static fd::Ref<MQTTMessage> initWithType(std::uint8_t type, std::uint8_t qos, bool retainFlag, bool dupFlag,
                                             std::optional<MQTTBytes> data);

    // Factories answer null when a string or data field does not fit its
    // 16-bit count.
    static fd::Ref<MQTTMessage> connectMessageWithClientId(std::string_view clientId, std::string_view userName,
                                                           std::string_view password, std::uint16_t keepAlive,
                                                           bool cleanSession,
                                                           MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> connectMessageWithClientId(std::string_view clientId, std::string_view userName,
                                                           std::string_view password, std::uint16_t keepAlive,
                                                           bool cleanSession, std::string_view willTopic,
                                                           std::span<const std::uint8_t> willMsg,
                                                           std::uint8_t willQoS, bool willRetain,
                                                           MQTTWireProfile profile = MQTTWireProfile::Vendor);
    // QoS 0, no id.
    static fd::Ref<MQTTMessage> publishMessageWithData(std::span<const std::uint8_t> data, std::string_view topic,
                                                       bool retainFlag);
    static fd::Ref<MQTTMessage> publishMessageWithData(std::span<const std::uint8_t> data, std::string_view topic,
                                                       std::uint8_t qos, std::uint64_t msgId, bool retainFlag,
                                                       bool dupFlag,
                                                       MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> pubackMessageWithMessageId(std::uint64_t msgId,
                                                           MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> pubrecMessageWithMessageId(std::uint64_t msgId,
                                                           MQTTWireProfile profile = MQTTWireProfile::Vendor);
    // QoS field 0 (first byte 0x60); 0x62 in the standard profile.
    static fd::Ref<MQTTMessage> pubrelMessageWithMessageId(std::uint64_t msgId,
                                                           MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> pubcompMessageWithMessageId(std::uint64_t msgId,
                                                            MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> subscribeMessageWithMessageId(std::uint64_t msgId, std::string_view topic,
                                                              std::uint8_t qos,
                                                              MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> unsubscribeMessageWithMessageId(std::uint64_t msgId, std::string_view topic,
                                                                MQTTWireProfile profile = MQTTWireProfile::Vendor);
    static fd::Ref<MQTTMessage> pingreqMessage();
    // Sent by nothing: an extension status query (sub-type 9) without an alias.
    static fd::Ref<MQTTMessage> getStatusMessageWithMessageId(std::uint64_t msgId);

    std::uint8_t type() const { return type_; }
    std::uint8_t qos() const { return qos_; }
    bool retainFlag() const { return retainFlag_; }
    bool isDuplicate() const { return dupFlag_; }
    // Null when absent.
    const MQTTBytes* data() const { return data_ ? &*data_ : nullptr; }
    std::span<const std::uint8_t> bytes() const;
    void setData(std::optional<MQTTBytes> data) { data_ = std::move(data); }
    void setDupFlag() { dupFlag_ = true; }

    // The fixed-header byte.
    std::uint8_t headerByte() const;
    // The whole packet: header byte, remaining length, body; empty when the
    // body is longer than the protocol allows.
    MQTTBytes wireBytes() const;
    bool fitsOnWire() const { return bytes().size() <= kMQTTMaxRemainingLength; }

private:
    std::uint8_t type_;
    std::uint8_t qos_;
    bool retainFlag_;
    bool dupFlag_;
    std::optional<MQTTBytes> data_;
};

// The remaining length in MQTT's variable-length form.
// False (nothing appended) for a length over kMQTTMaxRemainingLength.
bool mqttAppendRemainingLength(MQTTBytes& out, std::uint32_t length);

class MQTTExtensionMessage : public MQTTMessage {
public:
    // Id, sub-type byte, then the data (nothing when absent).
    MQTTExtensionMessage(std::uint64_t msgId, std::uint8_t extendType, std::optional<MQTTBytes> data = std::nullopt,
                         MQTTWireProfile profile = MQTTWireProfile::Vendor);

    static fd::Ref<MQTTExtensionMessage> initWithMessageId(std::uint64_t msgId, std::uint8_t extendType,
                                                           std::optional<MQTTBytes> data = std::nullopt);
    // Sub-type 3: topics an alias has subscribed.
    static fd::Ref<MQTTExtensionMessage> getTopicListMessageWithMessageId(std::uint64_t msgId, std::string_view alias);
    // Sub-type 5: aliases subscribed to a topic.
    static fd::Ref<MQTTExtensionMessage> getAliasListMessageWithMessageId(std::uint64_t msgId, std::string_view topic);
    // Sub-type 7: publish with an APNs payload.
    static fd::Ref<MQTTExtensionMessage> getPubish2MessageWithMessageId(
        std::uint64_t msgId, std::span<const std::uint8_t> data, std::string_view topic,
        std::optional<std::span<const std::uint8_t>> apnPayload);
    // Sub-type 9: online state of an alias.
    static fd::Ref<MQTTExtensionMessage> getStatusMessageWithMessageId(std::uint64_t msgId, std::string_view alias);

    std::uint8_t extendType() const { return extendType_; }

private:
    std::uint8_t extendType_;
};

} // namespace tov
