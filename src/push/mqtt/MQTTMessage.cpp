// Packet bodies built field by field; every multi-byte integer is big-endian.
#include "push/mqtt/MQTTMessage.h"

namespace tov {

// Builds MQTT packets as byte vectors: the append helpers write single fields, the factories join
// them into a body, and wireBytes puts the header byte and the variable-length size in front when
// the packet is to be sent. Factories that write text return null when a field is too long for its
// length prefix. The profile sets the width of message ids and the protocol level. Writer and
// reader have to use the same profile, since nothing in an id's bytes tells its width.
std::size_t mqttMessageIdSize(MQTTWireProfile profile)
{
    return profile == MQTTWireProfile::Vendor ? 8 : 2;
}

// Written right after the protocol name in CONNECT; 3 is the level that MQTT 3.1 uses with the
// name "MQIsdp".
std::uint8_t mqttProtocolLevel(MQTTWireProfile profile)
{
    return profile == MQTTWireProfile::Vendor ? 19 : 3;
}

void mqttAppendByte(MQTTBytes& out, std::uint8_t byte)
{
    out.push_back(byte);
}

// High byte first: 0x1234 goes out as 0x12, 0x34. The second cast keeps just the low eight bits.
void mqttAppendUInt16BigEndian(MQTTBytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void mqttAppendUInt32BigEndian(MQTTBytes& out, std::uint32_t value)
{
    mqttAppendUInt16BigEndian(out, static_cast<std::uint16_t>(value >> 16));
    mqttAppendUInt16BigEndian(out, static_cast<std::uint16_t>(value));
}

// Each wider form is made of two narrower ones, high half first, so the byte order is decided in
// mqttAppendUInt16BigEndian alone.
void mqttAppendUInt64BigEndian(MQTTBytes& out, std::uint64_t value)
{
    mqttAppendUInt32BigEndian(out, static_cast<std::uint32_t>(value >> 32));
    mqttAppendUInt32BigEndian(out, static_cast<std::uint32_t>(value));
}

// Writes a two-byte length and then the bytes. A missing value and an empty one both give two zero
// bytes. The size is tested before the first append, so out is unchanged when the result is false.
bool mqttAppendMQTTData(MQTTBytes& out, std::optional<std::span<const std::uint8_t>> data)
{
    std::span<const std::uint8_t> bytes = data.value_or(std::span<const std::uint8_t>());
    if (bytes.size() > kMQTTMaxFieldLength)
        return false;
    mqttAppendUInt16BigEndian(out, static_cast<std::uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

// The length counts bytes, not characters: an accented letter that takes two bytes in UTF-8 counts
// as two.
bool mqttAppendMQTTString(MQTTBytes& out, std::optional<std::string_view> text)
{
    std::string_view t = text.value_or(std::string_view());
    return mqttAppendMQTTData(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()),
                                                                 t.size()));
}

// Expects the first two bytes of out to be a placeholder and overwrites them with the count of the
// bytes after them: a vector of 302 bytes gets 300, that is 0x01, 0x2C.
void mqttReviseLength(MQTTBytes& out)
{
    // Too short to hold the placeholder: the result is an empty field of length 0, and a lone byte
    // is dropped.
    if (out.size() < 2) {
        out.assign(2, 0);
        return;
    }
    // Only the low 16 bits are stored below, so the caller must check the size first, as
    // getPubish2MessageWithMessageId does.
    std::size_t length = out.size() - 2;
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length);
}

// The standard form sends only the low 16 bits, so 65537 would go out as 1; ids have to stay
// within that range there.
void mqttAppendMessageId(MQTTBytes& out, std::uint64_t id, MQTTWireProfile profile)
{
    if (profile == MQTTWireProfile::Vendor)
        mqttAppendUInt64BigEndian(out, id);
    else
        mqttAppendUInt16BigEndian(out, static_cast<std::uint16_t>(id));
}

// The span must hold mqttMessageIdSize(profile) bytes from position at on; the caller has to make
// sure of that before the call.
std::uint64_t mqttReadMessageId(std::span<const std::uint8_t> bytes, std::size_t at, MQTTWireProfile profile)
{
    std::uint64_t id = 0;
    // Each step shifts the earlier bytes up by eight bits: 0x01, 0x02 gives 1 * 256 + 2 = 258.
    for (std::size_t i = 0; i < mqttMessageIdSize(profile); ++i)
        id = (id << 8) | bytes[at + i];
    return id;
}

// Seven bits per byte, lowest group first, with 0x80 set while more bytes follow: 321 becomes
// 0xC1, 0x02, the form MQTTDecoder reads back. A refused length appends nothing.
bool mqttAppendRemainingLength(MQTTBytes& out, std::uint32_t length)
{
    if (length > kMQTTMaxRemainingLength)
        return false;
    // The body runs at least once, so that length 0 still yields its one zero byte.
    do {
        std::uint8_t digit = length & 0x7F;
        length >>= 7;
        if (length > 0)
            digit |= 0x80;
        out.push_back(digit);
    } while (length > 0);
    return true;
}

// ---- MQTTMessage ----

MQTTMessage::MQTTMessage(std::uint8_t type, std::uint8_t qos, bool retainFlag, bool dupFlag,
                         std::optional<MQTTBytes> data)
    : type_(type), qos_(qos), retainFlag_(retainFlag), dupFlag_(dupFlag), data_(std::move(data))
{
}

// Without data, bytes() gives an empty span, so on the wire this equals a message with an empty
// body.
fd::Ref<MQTTMessage> MQTTMessage::initWithType(std::uint8_t type)
{
    return initWithType(type, 0, false, false, std::nullopt);
}

fd::Ref<MQTTMessage> MQTTMessage::initWithType(std::uint8_t type, std::optional<MQTTBytes> data)
{
    return initWithType(type, 0, false, false, std::move(data));
}

fd::Ref<MQTTMessage> MQTTMessage::initWithType(std::uint8_t type, std::uint8_t qos, std::optional<MQTTBytes> data)
{
    return initWithType(type, qos, false, false, std::move(data));
}

fd::Ref<MQTTMessage> MQTTMessage::initWithType(std::uint8_t type, std::uint8_t qos, bool retainFlag, bool dupFlag,
                                               std::optional<MQTTBytes> data)
{
    return fd::make<MQTTMessage>(type, qos, retainFlag, dupFlag, std::move(data));
}

namespace {

// Serves both connect factories. A null willTopic means no will, while a pointer to an empty topic
// still writes one. The fields after the keep-alive have a fixed order: client id, will topic,
// will message, user name, password. The receiver learns from the flags which of them are present,
// so flags and fields must be changed together.
fd::Ref<MQTTMessage> buildConnect(std::string_view clientId, std::string_view userName, std::string_view password,
                                  std::uint16_t keepAlive, bool cleanSession, const std::string_view* willTopic,
                                  std::span<const std::uint8_t> willMsg, std::uint8_t willQoS, bool willRetain,
                                  MQTTWireProfile profile)
{
    MQTTBytes body;
    bool fits = mqttAppendMQTTString(body, "MQIsdp");
    mqttAppendByte(body, mqttProtocolLevel(profile));
    std::uint8_t flags = 0;
    bool withUser = !userName.empty();
    // MQTT 3.1 has no password without a user name, so a password given alone is left out of both
    // flags and body.
    bool withPassword = withUser && !password.empty();
    if (withUser)
        flags |= 0x80;
    if (withPassword)
        flags |= 0x40;
    if (cleanSession)
        flags |= 0x02;
    if (willTopic) {
        // Bit 2 announces the will and bits 3-4 hold its QoS: willQoS 1 with a clean session gives
        // 0x02 | 0x04 | 0x08 = 0x0E.
        flags |= 0x04 | static_cast<std::uint8_t>((willQoS & 0x03) << 3);
        if (willRetain)
            flags |= 0x20;
    }
    mqttAppendByte(body, flags);
    mqttAppendUInt16BigEndian(body, keepAlive);
    // Once a field has been refused, the short circuit keeps later ones from being appended; the
    // partial body is thrown away below.
    fits = fits && mqttAppendMQTTString(body, clientId);
    if (willTopic) {
        fits = fits && mqttAppendMQTTString(body, *willTopic);
        fits = fits && mqttAppendMQTTData(body, willMsg);
    }
    if (withUser)
        fits = fits && mqttAppendMQTTString(body, userName);
    if (withPassword)
        fits = fits && mqttAppendMQTTString(body, password);
    if (!fits)
        return nullptr;
    return MQTTMessage::initWithType(MQTTConnect, std::move(body));
}

// For the acknowledgements whose whole body is the message id: two bytes in the standard form,
// eight in the vendor's.
fd::Ref<MQTTMessage> idOnly(std::uint8_t type, std::uint64_t msgId, MQTTWireProfile profile)
{
    MQTTBytes body;
    mqttAppendMessageId(body, msgId, profile);
    return MQTTMessage::initWithType(type, std::move(body));
}

} // namespace

fd::Ref<MQTTMessage> MQTTMessage::connectMessageWithClientId(std::string_view clientId, std::string_view userName,
                                                             std::string_view password, std::uint16_t keepAlive,
                                                             bool cleanSession, MQTTWireProfile profile)
{
    return buildConnect(clientId, userName, password, keepAlive, cleanSession, nullptr, {}, 0, false, profile);
}

fd::Ref<MQTTMessage> MQTTMessage::connectMessageWithClientId(std::string_view clientId, std::string_view userName,
                                                             std::string_view password, std::uint16_t keepAlive,
                                                             bool cleanSession, std::string_view willTopic,
                                                             std::span<const std::uint8_t> willMsg,
                                                             std::uint8_t willQoS, bool willRetain,
                                                             MQTTWireProfile profile)
{
    // Passing the address is enough: buildConnect copies the topic into the body before it
    // returns.
    return buildConnect(clientId, userName, password, keepAlive, cleanSession, &willTopic, willMsg, willQoS,
                        willRetain, profile);
}

fd::Ref<MQTTMessage> MQTTMessage::publishMessageWithData(std::span<const std::uint8_t> data, std::string_view topic,
                                                         bool retainFlag)
{
    // At QoS 0 no message id is written, so neither the 0 given for it nor the profile affects the
    // bytes.
    return publishMessageWithData(data, topic, 0, 0, retainFlag, false);
}

fd::Ref<MQTTMessage> MQTTMessage::publishMessageWithData(std::span<const std::uint8_t> data, std::string_view topic,
                                                         std::uint8_t qos, std::uint64_t msgId, bool retainFlag,
                                                         bool dupFlag, MQTTWireProfile profile)
{
    MQTTBytes body;
    // Room for the topic's length prefix, the topic, the widest id and the payload, so the vector
    // need not grow while it is filled.
    body.reserve(2 + topic.size() + 8 + data.size());
    if (!mqttAppendMQTTString(body, topic))
        return nullptr;
    // The receiver decides from the QoS in the header whether an id follows the topic, so this
    // test and the header must agree.
    if (qos > 0)
        mqttAppendMessageId(body, msgId, profile);
    // The payload has no length of its own; it runs to the end of the packet.
    body.insert(body.end(), data.begin(), data.end());
    return initWithType(MQTTPublish, qos, retainFlag, dupFlag, std::move(body));
}

fd::Ref<MQTTMessage> MQTTMessage::pubackMessageWithMessageId(std::uint64_t msgId, MQTTWireProfile profile)
{
    return idOnly(MQTTPuback, msgId, profile);
}

fd::Ref<MQTTMessage> MQTTMessage::pubrecMessageWithMessageId(std::uint64_t msgId, MQTTWireProfile profile)
{
    return idOnly(MQTTPubrec, msgId, profile);
}

fd::Ref<MQTTMessage> MQTTMessage::pubrelMessageWithMessageId(std::uint64_t msgId, MQTTWireProfile profile)
{
    // The standard form carries QoS 1 in its header (0x62); the vendor's does not.
    MQTTBytes body;
    mqttAppendMessageId(body, msgId, profile);
    // With id 5 the standard packet is 0x62, 0x02, 0x00, 0x05.
    return initWithType(MQTTPubrel, profile == MQTTWireProfile::Standard31 ? 1 : 0, std::move(body));
}

fd::Ref<MQTTMessage> MQTTMessage::pubcompMessageWithMessageId(std::uint64_t msgId, MQTTWireProfile profile)
{
    return idOnly(MQTTPubcomp, msgId, profile);
}

fd::Ref<MQTTMessage> MQTTMessage::subscribeMessageWithMessageId(std::uint64_t msgId, std::string_view topic,
                                                                std::uint8_t qos, MQTTWireProfile profile)
{
    MQTTBytes body;
    mqttAppendMessageId(body, msgId, profile);
    if (!mqttAppendMQTTString(body, topic))
        return nullptr;
    mqttAppendByte(body, qos);
    // The 1 is the QoS of this request packet itself; the qos the subscriber asks for is the byte
    // after the topic.
    return initWithType(MQTTSubscribe, 1, std::move(body));
}

// Laid out like the subscribe body, but with no QoS byte after the topic.
fd::Ref<MQTTMessage> MQTTMessage::unsubscribeMessageWithMessageId(std::uint64_t msgId, std::string_view topic,
                                                                  MQTTWireProfile profile)
{
    MQTTBytes body;
    mqttAppendMessageId(body, msgId, profile);
    if (!mqttAppendMQTTString(body, topic))
        return nullptr;
    return initWithType(MQTTUnsubscribe, 1, std::move(body));
}

fd::Ref<MQTTMessage> MQTTMessage::pingreqMessage()
{
    return initWithType(MQTTPingreq);
}

fd::Ref<MQTTMessage> MQTTMessage::getStatusMessageWithMessageId(std::uint64_t msgId)
{
    // Extension type 9 with no data: the body is just the id and the type byte.
    return MQTTExtensionMessage::initWithMessageId(msgId, 9);
}

// The span points into this message, so it must not be used after the message is gone.
std::span<const std::uint8_t> MQTTMessage::bytes() const
{
    return data_ ? std::span<const std::uint8_t>(*data_) : std::span<const std::uint8_t>();
}

// The reverse of the split in MQTTDecoder: type 3 with dup, QoS 1 and retain gives 0x30 | 0x08 |
// 0x02 | 0x01 = 0x3B. The mask keeps a QoS above 3 from spilling into the dup bit.
std::uint8_t MQTTMessage::headerByte() const
{
    std::uint8_t header = static_cast<std::uint8_t>(type_ << 4);
    if (dupFlag_)
        header |= 0x08;
    header |= static_cast<std::uint8_t>((qos_ & 0x03) << 1);
    if (retainFlag_)
        header |= 0x01;
    return header;
}

// A body over the limit gives an empty vector. MQTTEncoder asks fitsOnWire first and so does not
// send such a result.
MQTTBytes MQTTMessage::wireBytes() const
{
    std::span<const std::uint8_t> body = bytes();
    if (!fitsOnWire())
        return {};
    MQTTBytes out;
    // Five more bytes: the header byte and up to four for the length.
    out.reserve(body.size() + 5);
    out.push_back(headerByte());
    mqttAppendRemainingLength(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- MQTTExtensionMessage ----

namespace {

// Puts the id first, then the type byte, then the data as it stands. The constructor needs the
// result to initialize its base class, before the object's own members exist.
MQTTBytes extensionBody(std::uint64_t msgId, std::uint8_t extendType, const std::optional<MQTTBytes>& data,
                        MQTTWireProfile profile)
{
    MQTTBytes body;
    mqttAppendMessageId(body, msgId, profile);
    mqttAppendByte(body, extendType);
    if (data)
        body.insert(body.end(), data->begin(), data->end());
    return body;
}

// Nothing comes back only when the text is too long; an empty text gives a field of two zero
// bytes.
std::optional<MQTTBytes> stringField(std::string_view text)
{
    MQTTBytes field;
    if (!mqttAppendMQTTString(field, text))
        return std::nullopt;
    return field;
}

} // namespace

// The base class receives the finished body, so bytes() includes the id and the type byte, not the
// data alone.
MQTTExtensionMessage::MQTTExtensionMessage(std::uint64_t msgId, std::uint8_t extendType,
                                           std::optional<MQTTBytes> data, MQTTWireProfile profile)
    : MQTTMessage(MQTTExtension, 0, false, false, extensionBody(msgId, extendType, data, profile)),
      extendType_(extendType)
{
}

fd::Ref<MQTTExtensionMessage> MQTTExtensionMessage::initWithMessageId(std::uint64_t msgId, std::uint8_t extendType,
                                                                      std::optional<MQTTBytes> data)
{
    return fd::make<MQTTExtensionMessage>(msgId, extendType, std::move(data));
}

fd::Ref<MQTTExtensionMessage> MQTTExtensionMessage::getTopicListMessageWithMessageId(std::uint64_t msgId,
                                                                                     std::string_view alias)
{
    auto field = stringField(alias);
    return field ? initWithMessageId(msgId, 3, std::move(field)) : nullptr;
}

fd::Ref<MQTTExtensionMessage> MQTTExtensionMessage::getAliasListMessageWithMessageId(std::uint64_t msgId,
                                                                                     std::string_view topic)
{
    auto field = stringField(topic);
    return field ? initWithMessageId(msgId, 5, std::move(field)) : nullptr;
}

// The data is a list of fields, each a tag byte, a two-byte length and the bytes: tag 0 for the
// topic, 1 for data, 7 for apnPayload. The list's own two-byte length comes first. A one-byte
// topic and two bytes of data make 4 + 5 = 9, so the list starts with 0x00, 0x09.
fd::Ref<MQTTExtensionMessage> MQTTExtensionMessage::getPubish2MessageWithMessageId(
    std::uint64_t msgId, std::span<const std::uint8_t> data, std::string_view topic,
    std::optional<std::span<const std::uint8_t>> apnPayload)
{
    // Two placeholder bytes that mqttReviseLength fills in once the list is complete.
    MQTTBytes body(2, 0);
    mqttAppendByte(body, 0);
    bool fits = mqttAppendMQTTString(body, topic);
    mqttAppendByte(body, 1);
    fits = fits && mqttAppendMQTTData(body, data);
    // When absent, the tag is left out too; a payload that is present but empty is written as tag
    // 7 with length 0.
    if (apnPayload) {
        mqttAppendByte(body, 7);
        fits = fits && mqttAppendMQTTData(body, *apnPayload);
    }
    // Fields that fit one by one can still be too long together, and mqttReviseLength would cut
    // the total to 16 bits, so the sum is tested before it runs.
    if (!fits || body.size() - 2 > kMQTTMaxFieldLength)
        return nullptr;
    mqttReviseLength(body);
    return initWithMessageId(msgId, 7, std::move(body));
}

// Adds the alias as a field to the type 9 message that the base class's method of this name sends
// without data.
fd::Ref<MQTTExtensionMessage> MQTTExtensionMessage::getStatusMessageWithMessageId(std::uint64_t msgId,
                                                                                  std::string_view alias)
{
    auto field = stringField(alias);
    return field ? initWithMessageId(msgId, 9, std::move(field)) : nullptr;
}

} // namespace tov
