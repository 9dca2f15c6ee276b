// Packets byte for byte: every factory against hand-written bytes, both wire
// profiles, the remaining-length edges and the 16-bit field limit.
#include "push/mqtt/MQTTMessage.h"

#include "ScriptedBroker.h"

#include <gtest/gtest.h>

#include <string>

using namespace tov;
using tov::testing::hex;
using tov::testing::toHex;

namespace {

// A factory that refuses its input gives an empty reference. That is recorded as a failure and
// turned into an empty string, so the loop goes on to the next case and does not dereference null.
std::string wire(const fd::Ref<MQTTMessage>& m)
{
    EXPECT_TRUE(m);
    if (!m)
        return {};
    MQTTBytes b = m->wireBytes();
    return std::string(b.begin(), b.end());
}

// A view, not a copy: the text must outlive the span, as the literals and local strings passed
// here do.
std::span<const std::uint8_t> bytesOf(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

// Where no profile is named, message ids take eight bytes and CONNECT carries 0x13 as its version
// byte. Standard31 uses two-byte ids and 0x03, and sets the QoS bits of PUBREL, so its first byte
// is 62 and not 60.
TEST(MQTTMessage, PacketsByteForByte)
{
    struct Case {
        const char* name;
        fd::Ref<MQTTMessage> message;
        const char* bytes;
    };
    // In the first CONNECT, 16 is the 22 bytes that follow, 00 06 counts the protocol name, c2 is
    // user (80), password (40) and clean session (02), and 01 22 is a keep-alive of 290. A
    // password without a user is left out, flag and all. In the will case, 2e adds retain (20),
    // QoS 1 (08) and the will itself (04). For publish2, the count after 07 covers the tagged
    // fields: 4 + 4 = 8, or 13 with the five bytes of the APNs field.
    const Case cases[] = {
        {"PINGREQ", MQTTMessage::pingreqMessage(), "c0 00"},
        {"CONNECT with user and password", MQTTMessage::connectMessageWithClientId("c1", "u", "p", 290, true),
         "10 16 00 06 4d 51 49 73 64 70 13 c2 01 22 00 02 63 31 00 01 75 00 01 70"},
        {"CONNECT with a password but no user", MQTTMessage::connectMessageWithClientId("c1", "", "p", 290, true),
         "10 10 00 06 4d 51 49 73 64 70 13 02 01 22 00 02 63 31"},
        {"CONNECT with a user but no password", MQTTMessage::connectMessageWithClientId("c1", "u", "", 60, false),
         "10 13 00 06 4d 51 49 73 64 70 13 80 00 3c 00 02 63 31 00 01 75"},
        {"CONNECT with a will", MQTTMessage::connectMessageWithClientId("c", "", "", 10, true, "w", bytesOf("x"), 1, true),
         "10 15 00 06 4d 51 49 73 64 70 13 2e 00 0a 00 01 63 00 01 77 00 01 78"},
        {"CONNECT, standard profile",
         MQTTMessage::connectMessageWithClientId("c1", "u", "p", 290, true, MQTTWireProfile::Standard31),
         "10 16 00 06 4d 51 49 73 64 70 03 c2 01 22 00 02 63 31 00 01 75 00 01 70"},
        {"SUBSCRIBE a at QoS 1 with id 1", MQTTMessage::subscribeMessageWithMessageId(1, "a", 1),
         "82 0c 00 00 00 00 00 00 00 01 00 01 61 01"},
        {"SUBSCRIBE, standard profile",
         MQTTMessage::subscribeMessageWithMessageId(1, "a", 1, MQTTWireProfile::Standard31), "82 06 00 01 00 01 61 01"},
        {"UNSUBSCRIBE", MQTTMessage::unsubscribeMessageWithMessageId(0x0102030405060708ull, "ab"),
         "a2 0c 01 02 03 04 05 06 07 08 00 02 61 62"},
        {"PUBLISH at QoS 0 has no id", MQTTMessage::publishMessageWithData(bytesOf("hi"), "t", false),
         "30 05 00 01 74 68 69"},
        {"PUBLISH at QoS 0, retained", MQTTMessage::publishMessageWithData(bytesOf("hi"), "t", true),
         "31 05 00 01 74 68 69"},
        {"PUBLISH at QoS 1 carries the id after the topic",
         MQTTMessage::publishMessageWithData(bytesOf("hi"), "t", 1, 7, false, false),
         "32 0d 00 01 74 00 00 00 00 00 00 00 07 68 69"},
        {"PUBLISH at QoS 2, duplicate", MQTTMessage::publishMessageWithData(bytesOf(""), "t", 2, 7, false, true),
         "3c 0b 00 01 74 00 00 00 00 00 00 00 07"},
        {"PUBLISH at QoS 1, standard profile",
         MQTTMessage::publishMessageWithData(bytesOf("hi"), "t", 1, 7, false, false, MQTTWireProfile::Standard31),
         "32 07 00 01 74 00 07 68 69"},
        {"PUBACK", MQTTMessage::pubackMessageWithMessageId(9), "40 08 00 00 00 00 00 00 00 09"},
        {"PUBREC", MQTTMessage::pubrecMessageWithMessageId(9), "50 08 00 00 00 00 00 00 00 09"},
        {"PUBREL has QoS field 0", MQTTMessage::pubrelMessageWithMessageId(9), "60 08 00 00 00 00 00 00 00 09"},
        {"PUBREL, standard profile", MQTTMessage::pubrelMessageWithMessageId(9, MQTTWireProfile::Standard31),
         "62 02 00 09"},
        {"PUBCOMP", MQTTMessage::pubcompMessageWithMessageId(9), "70 08 00 00 00 00 00 00 00 09"},
        {"topic list of an alias", MQTTExtensionMessage::getTopicListMessageWithMessageId(2, "al"),
         "f0 0d 00 00 00 00 00 00 00 02 03 00 02 61 6c"},
        {"alias list of a topic", MQTTExtensionMessage::getAliasListMessageWithMessageId(2, "t"),
         "f0 0c 00 00 00 00 00 00 00 02 05 00 01 74"},
        {"status of an alias", MQTTExtensionMessage::getStatusMessageWithMessageId(2, "t"),
         "f0 0c 00 00 00 00 00 00 00 02 09 00 01 74"},
        {"publish2 without an APNs payload",
         MQTTExtensionMessage::getPubish2MessageWithMessageId(2, bytesOf("d"), "t", std::nullopt),
         "f0 13 00 00 00 00 00 00 00 02 07 00 08 00 00 01 74 01 00 01 64"},
        {"publish2 with an APNs payload",
         MQTTExtensionMessage::getPubish2MessageWithMessageId(2, bytesOf("d"), "t", bytesOf("{}")),
         "f0 18 00 00 00 00 00 00 00 02 07 00 0d 00 00 01 74 01 00 01 64 07 00 02 7b 7d"},
        {"extension without data", MQTTExtensionMessage::initWithMessageId(3, 9), "f0 09 00 00 00 00 00 00 00 03 09"},
    };
    // The expected text goes through hex and back, so its spacing cannot matter, and a mismatch
    // prints as readable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(toHex(wire(c.message)), toHex(hex(c.bytes))) << c.name;
}

TEST(MQTTMessage, RetransmissionsCarryTheDuplicateBit)
{
    struct Case {
        fd::Ref<MQTTMessage> message;
        std::uint8_t first;
    };
    // The duplicate bit is 0x08 of the first byte, and the other bits must survive it: 0x32
    // becomes 0x3A for a publish at QoS 1, 0x33 becomes 0x3B when it is retained, and 0x60 becomes
    // 0x68 for PUBREL.
    const Case cases[] = {
        {MQTTMessage::publishMessageWithData(bytesOf("x"), "t", 1, 5, false, false), 0x3A},
        {MQTTMessage::publishMessageWithData(bytesOf("x"), "t", 2, 5, false, false), 0x3C},
        {MQTTMessage::publishMessageWithData(bytesOf("x"), "t", 1, 5, true, false), 0x3B},
        {MQTTMessage::pubrelMessageWithMessageId(5), 0x68},
        {MQTTMessage::subscribeMessageWithMessageId(5, "t", 1), 0x8A},
        {MQTTMessage::unsubscribeMessageWithMessageId(5, "t"), 0xAA},
        {MQTTExtensionMessage::getStatusMessageWithMessageId(5, "t"), 0xF8},
    };
    for (const Case& c : cases) {
        // The flag changes the message in place, so the same object can be encoded again for a
        // retransmission with its id and body unchanged.
        c.message->setDupFlag();
        EXPECT_TRUE(c.message->isDuplicate());
        EXPECT_EQ(c.message->wireBytes()[0], c.first);
    }
}

TEST(MQTTMessage, RemainingLengthEdges)
{
    struct Case {
        std::uint32_t length;
        const char* bytes;
    };
    // Each byte holds seven bits, lowest group first, and its high bit says that another byte
    // follows. 16383 is 127 + 127 × 128, so ff 7f; one more needs a third byte. The last row is
    // 128⁴ − 1, the most that four bytes can hold.
    const Case cases[] = {
        {0, "00"}, {127, "7f"}, {128, "80 01"}, {16383, "ff 7f"}, {16384, "80 80 01"}, {268435455, "ff ff ff 7f"},
    };
    for (const Case& c : cases) {
        MQTTBytes out;
        EXPECT_TRUE(mqttAppendRemainingLength(out, c.length));
        EXPECT_EQ(toHex(std::string(out.begin(), out.end())), toHex(hex(c.bytes))) << c.length;
    }
    // Past four bytes the field cannot say it.
    MQTTBytes refused;
    EXPECT_FALSE(mqttAppendRemainingLength(refused, 268435456));
    // A refusal leaves the output as it was, so no partial length field is left behind.
    EXPECT_TRUE(refused.empty());
    auto big = MQTTMessage::initWithType(MQTTPublish, MQTTBytes(16384, 0));
    MQTTBytes b = big->wireBytes();
    // The four extra bytes are the type byte and a length field of three bytes, the first size
    // that needs three.
    EXPECT_EQ(b.size(), 16384u + 4);
    EXPECT_EQ(toHex(std::string(b.begin(), b.begin() + 4)), "30 80 80 01");
}

TEST(MQTTMessage, FieldWriters)
{
    MQTTBytes out;
    mqttAppendByte(out, 1);
    mqttAppendUInt16BigEndian(out, 0x0203);
    mqttAppendUInt32BigEndian(out, 0x04050607);
    mqttAppendUInt64BigEndian(out, 0x08090a0b0c0d0e0full);
    // An absent string or data field still writes its two-byte count of zero, so these two calls
    // give the four zero bytes after 0f. The count is in bytes and not in characters: the single
    // character below is three bytes in UTF-8, hence 00 03.
    EXPECT_TRUE(mqttAppendMQTTString(out, std::nullopt));
    EXPECT_TRUE(mqttAppendMQTTData(out, std::nullopt));
    EXPECT_TRUE(mqttAppendMQTTString(out, "家"));
    EXPECT_EQ(toHex(std::string(out.begin(), out.end())),
              "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 00 00 00 00 00 03 e5 ae b6");

    // The first two bytes are room for the count, which is the size less those two: five bytes
    // give 3. A buffer too short to hold the count is replaced by a count of zero, and the old 7
    // is lost.
    MQTTBytes tiny{7};
    mqttReviseLength(tiny);
    EXPECT_EQ(tiny, (MQTTBytes{0, 0}));
    MQTTBytes body{0, 0, 1, 2, 3};
    mqttReviseLength(body);
    EXPECT_EQ(body, (MQTTBytes{0, 3, 1, 2, 3}));
}

TEST(MQTTMessage, FieldsBeyondSixteenBitsAreRefused)
{
    // 65535 is the largest value a 16-bit count can hold. With the count in front, the field takes
    // 65537 bytes; one byte more and it is refused.
    std::string longest(65535, 'a');
    std::string tooLong(65536, 'a');
    MQTTBytes out;
    EXPECT_TRUE(mqttAppendMQTTString(out, longest));
    EXPECT_EQ(out.size(), 65537u);
    MQTTBytes untouched;
    EXPECT_FALSE(mqttAppendMQTTString(untouched, tooLong));
    EXPECT_FALSE(mqttAppendMQTTData(untouched, bytesOf(tooLong)));
    // Both refused calls wrote to this buffer's owner nothing at all, not even the count.
    EXPECT_TRUE(untouched.empty());

    // One field that is too long makes the factory return an empty reference, so callers must
    // check the result before they use it.
    EXPECT_FALSE(MQTTMessage::subscribeMessageWithMessageId(1, tooLong, 1));
    EXPECT_FALSE(MQTTMessage::publishMessageWithData(bytesOf("x"), tooLong, 1, 1, false, false));
    EXPECT_FALSE(MQTTMessage::connectMessageWithClientId("c", tooLong, "p", 60, true));
    EXPECT_FALSE(MQTTExtensionMessage::getPubish2MessageWithMessageId(1, bytesOf(tooLong), "t", std::nullopt));
    // Each field fits but the whole body's own 16-bit count would not.
    EXPECT_FALSE(MQTTExtensionMessage::getPubish2MessageWithMessageId(1, bytesOf(longest), "t", bytesOf("x")));
    // A PUBLISH payload has no count of its own.
    EXPECT_TRUE(MQTTMessage::publishMessageWithData(bytesOf(tooLong), "t", 1, 1, false, false));
}

TEST(MQTTMessage, AccessorsAndAbsentBodies)
{
    auto m = MQTTMessage::initWithType(MQTTPingresp);
    EXPECT_EQ(m->type(), MQTTPingresp);
    // A body that was never set is null in data() but an empty range in bytes(). Only data() tells
    // an absent body from an empty one, which the decoder delivers for a PINGRESP.
    EXPECT_EQ(m->data(), nullptr);
    EXPECT_TRUE(m->bytes().empty());
    m->setData(MQTTBytes{1});
    ASSERT_NE(m->data(), nullptr);
    EXPECT_EQ(m->data()->size(), 1u);
    auto ext = MQTTExtensionMessage::getTopicListMessageWithMessageId(4, "a");
    // 3 is the command byte that follows the message id on the wire, the same 03 as in the topic
    // list packet of the byte table.
    EXPECT_EQ(ext->extendType(), 3);
    EXPECT_EQ(ext->type(), MQTTExtension);
    EXPECT_EQ(ext->qos(), 0);
    EXPECT_FALSE(ext->retainFlag());
    EXPECT_EQ(MQTTMessage::getStatusMessageWithMessageId(1)->type(), MQTTExtension);
    // Ten bytes hold two ids: eight for the vendor profile from offset 0, giving 0x102, then two
    // for the standard one at offset 8, giving 3. The profile alone decides how many bytes are
    // read.
    std::string id = hex("00 00 00 00 00 00 01 02 00 03");
    EXPECT_EQ(mqttReadMessageId(bytesOf(id), 0, MQTTWireProfile::Vendor), 0x102u);
    EXPECT_EQ(mqttReadMessageId(bytesOf(id), 8, MQTTWireProfile::Standard31), 3u);
}
