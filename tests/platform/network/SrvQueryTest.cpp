// Decoding SRV replies from raw DNS messages: fields, order, compressed
// targets, the root target, empty and malformed records, reply codes.
#include "network/SrvQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tov;
using net::DnsStatus;
using net::SrvAnswer;
using net::SrvQuery;

namespace {

using Bytes = std::vector<std::uint8_t>;

// DNS numbers travel high byte first: 5222 becomes 0x14, 0x66. Bits above the low sixteen are
// dropped.
void put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes each label behind its length and closes with a zero byte: "a.example.test" becomes 1 a, 7
// example, 4 test, 0, which is 16 bytes. An empty name skips the loop and leaves the lone zero,
// the root. Lengths are not checked, so labels must stay within 63 bytes.
void putName(Bytes& out, const std::string& name)
{
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

struct Record {
    unsigned type = 33;
    Bytes rdata;
};

// Three 16-bit numbers come before the target, so no valid record has fewer than seven bytes: six
// and at least the root's zero.
Bytes srvData(unsigned priority, unsigned weight, unsigned port, const std::string& target)
{
    Bytes data;
    put16(data, priority);
    put16(data, weight);
    put16(data, port);
    putName(data, target);
    return data;
}

// A reply to "_xmpp-client._tcp.example.test" SRV with the given answers;
// the question's name sits at offset 12 for compression pointers.
Bytes reply(const std::vector<Record>& answers, unsigned rcode = 0)
{
    Bytes m;
    put16(m, 0x1234);
    // The reply code fills the low four bits, which are zero in 0x8180, so a plain OR sets it.
    put16(m, 0x8180 | rcode);
    put16(m, 1);
    put16(m, static_cast<unsigned>(answers.size()));
    put16(m, 0);
    put16(m, 0);
    putName(m, "_xmpp-client._tcp.example.test");
    put16(m, 33);
    put16(m, 1);
    for (const Record& r : answers) {
        // The two top bits mark a compression pointer and the rest is the offset: 0xC00C points at
        // 12, right behind the twelve-byte header.
        put16(m, 0xC00C);
        put16(m, r.type);
        put16(m, 1);
        // The time to live is 32 bits wide, written as a high half of 0 and a low half of 600.
        put16(m, 0);
        put16(m, 600);
        put16(m, static_cast<unsigned>(r.rdata.size()));
        m.insert(m.end(), r.rdata.begin(), r.rdata.end());
    }
    return m;
}

} // namespace

TEST(SrvQuery, DecodesAnswersInOrder)
{
    auto decoded = SrvQuery::decode(reply({{33, srvData(10, 60, 5222, "a.example.test")},
                                           {33, srvData(20, 5, 5223, "b.example.test")}}));
    ASSERT_EQ(decoded.status, DnsStatus::NoError);
    ASSERT_EQ(decoded.answers.size(), 2u);
    const SrvAnswer& first = decoded.answers[0];
    EXPECT_EQ(first.shape, SrvAnswer::Shape::Record);
    EXPECT_EQ(first.priority, 10);
    EXPECT_EQ(first.weight, 60);
    EXPECT_EQ(first.port, 5222);
    EXPECT_EQ(first.target, "a.example.test");
    EXPECT_EQ(decoded.answers[1].target, "b.example.test");
    EXPECT_EQ(decoded.answers[1].priority, 20);
}

TEST(SrvQuery, ShapesOfRecords)
{
    Bytes compressed{0, 1, 0, 2, 0x14, 0x66, 0xC0, 0x0C}; // target points at the question's name
    Bytes root = srvData(0, 0, 0, "");
    // Ends inside the weight, before the port and the target.
    Bytes shortData{0, 1, 0};
    Bytes overrun{0, 1, 0, 2, 0, 3, 9, 'x'}; // label longer than the record
    Bytes cname;
    putName(cname, "other.example.test");
    auto decoded = SrvQuery::decode(reply({{33, compressed}, {33, root}, {33, {}}, {33, shortData}, {33, overrun}, {5, cname}}));
    ASSERT_EQ(decoded.status, DnsStatus::NoError);
    // Damaged records keep their place in the list, so the indexes below match the order of the
    // input.
    ASSERT_EQ(decoded.answers.size(), 5u); // the CNAME is not an answer
    EXPECT_EQ(decoded.answers[0].target, "_xmpp-client._tcp.example.test");
    EXPECT_EQ(decoded.answers[0].port, 5222);
    EXPECT_EQ(decoded.answers[1].target, ".");
    // An empty record is told apart from one that is merely too short.
    EXPECT_EQ(decoded.answers[2].shape, SrvAnswer::Shape::NoData);
    EXPECT_EQ(decoded.answers[3].shape, SrvAnswer::Shape::Malformed);
    EXPECT_EQ(decoded.answers[4].shape, SrvAnswer::Shape::Malformed);
}

TEST(SrvQuery, ReplyCodesAndBrokenMessages)
{
    struct Case {
        Bytes message;
        DnsStatus status;
    };
    Bytes full = reply({{33, srvData(1, 1, 1, "x.test")}});
    // Cuts into the target, so the record's stated length of 14 runs past the end of the message.
    // That spoils the whole reply, whereas a bad label inside a complete record spoils only its
    // own answer.
    Bytes truncated(full.begin(), full.end() - 3);
    const Case cases[] = {
        {reply({}, 3), DnsStatus::NoSuchName},
        {reply({}, 5), DnsStatus::Refused},
        {reply({}, 2), DnsStatus::Unknown},
        {reply({}), DnsStatus::NoSuchRecord},
        {truncated, DnsStatus::Unknown},
        {Bytes{1, 2, 3}, DnsStatus::Unknown},
        {Bytes{}, DnsStatus::Unknown},
    };
    // A reply without an error but also without answers counts as NoSuchRecord, while code 3 says
    // that the name itself does not exist.
    for (const Case& c : cases) {
        auto decoded = SrvQuery::decode(c.message);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_TRUE(decoded.answers.empty());
    }
}

TEST(SrvQuery, NamesThatCannotBeAsked)
{
    EXPECT_EQ(SrvQuery::run("").status, DnsStatus::BadParam);
    EXPECT_EQ(SrvQuery::run("_xmpp-client._tcp.bücher.test").status, DnsStatus::BadParam);
    // One byte over the 63 that a DNS label may have; the next name also exceeds the limit for a
    // whole name.
    EXPECT_EQ(SrvQuery::run(std::string(64, 'a') + ".test").status, DnsStatus::BadParam);
    EXPECT_EQ(SrvQuery::run(std::string(300, 'a')).status, DnsStatus::BadParam);
    EXPECT_EQ(SrvQuery::run("a..test").status, DnsStatus::BadParam);
}
