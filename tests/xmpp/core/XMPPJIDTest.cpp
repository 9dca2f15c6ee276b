// Addresses: preparation, parsing (RFC 7622 examples), derived addresses,
// comparison, hashing and coding.
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStringPrep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tov {
namespace {

using Opt = std::optional<std::string>;

// In user and resource, nullopt means that the part is absent and "" that it is present but empty:
// "@host" has the user "", "host/res" has none. Where domain is nullopt the other two are not
// looked at.
struct Parsed {
    const char* text;
    Opt user, domain, resource;
};

// nullopt domain: the text does not parse.
const Parsed kTable[] = {
    // RFC 7622 examples that are valid addresses.
    {"juliet@example.com", "juliet", "example.com", std::nullopt},
    {"juliet@example.com/foo", "juliet", "example.com", "foo"},
    {"juliet@example.com/foo bar", "juliet", "example.com", "foo bar"},
    {"juliet@example.com/foo@bar", "juliet", "example.com", "foo@bar"},
    {"foo\\20bar@example.com", "foo\\20bar", "example.com", std::nullopt},
    {"fussball@example.com", "fussball", "example.com", std::nullopt},
    {"π@example.com", "π", "example.com", std::nullopt},
    {"Σ@example.com/foo", "σ", "example.com", "foo"},
    {"σ@example.com/foo", "σ", "example.com", "foo"},
    {"king@example.com/♚", "king", "example.com", "♚"},
    {"example.com", std::nullopt, "example.com", std::nullopt},
    {"example.com/foobar", std::nullopt, "example.com", "foobar"},
    {"a.example.com/b@example.net", std::nullopt, "a.example.com", "b@example.net"},
    // Case folding of user and domain; the resource keeps its case.
    {"User@Host/Res", "user", "host", "Res"},
    {"JULIET@EXAMPLE.COM", "juliet", "example.com", std::nullopt},
    // Split at "/" first.
    {"a/b@c", std::nullopt, "a", "b@c"},
    {"host/res", std::nullopt, "host", "res"},
    // An empty user is kept.
    {"@host", "", "host", std::nullopt},
    // RFC 7622 examples that are not addresses, and other empty parts.
    {"\"juliet\"@example.com", std::nullopt, std::nullopt, std::nullopt},
    {"foo bar@example.com", std::nullopt, std::nullopt, std::nullopt},
    {"@example.com/", std::nullopt, std::nullopt, std::nullopt},
    {"henriV@example.com/", std::nullopt, std::nullopt, std::nullopt},
    {"juliet@", std::nullopt, std::nullopt, std::nullopt},
    {"/foobar", std::nullopt, std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt},
    {"host/", std::nullopt, std::nullopt, std::nullopt},
    {"a@b@c", std::nullopt, std::nullopt, std::nullopt},
    // Characters the local part may not hold fail the whole address.
    {"bad\"user@host", std::nullopt, std::nullopt, std::nullopt},
    {"a&b@host", std::nullopt, std::nullopt, std::nullopt},
    {"a'b@host", std::nullopt, std::nullopt, std::nullopt},
    {"a:b@host", std::nullopt, std::nullopt, std::nullopt},
    {"a<b@host", std::nullopt, std::nullopt, std::nullopt},
    {"a>b@host", std::nullopt, std::nullopt, std::nullopt},
    // A resource that fails preparation (a control character) fails it too.
    {"user@host/a\x01z", std::nullopt, std::nullopt, std::nullopt},
};

TEST(XMPPJID, ParseTable)
{
    for (const Parsed& c : kTable) {
        fd::Ref<XMPPJID> jid = XMPPJID::jidWithString(c.text);
        // A refused text gives a null reference, and the row ends here because there is nothing to
        // take apart.
        if (!c.domain) {
            EXPECT_FALSE(jid) << c.text;
            continue;
        }
        // An assertion and not an expectation, since the lines below dereference jid.
        ASSERT_TRUE(jid) << c.text;
        EXPECT_EQ(jid->user(), c.user) << c.text;
        EXPECT_EQ(jid->domain(), c.domain) << c.text;
        EXPECT_EQ(jid->resource(), c.resource) << c.text;
        // The full text parses back to an equal address with an equal hash.
        fd::Ref<XMPPJID> again = XMPPJID::jidWithString(jid->full());
        ASSERT_TRUE(again) << jid->full();
        EXPECT_TRUE(again->isEqual(*jid)) << c.text;
        EXPECT_EQ(again->hash(), jid->hash()) << c.text;
    }
    // A missing text is refused like an empty one.
    EXPECT_FALSE(XMPPJID::jidWithString(std::nullopt));
}

// The limit holds for each part on its own: 1023 bytes pass and 1024 fail. "user@host/" plus 1023
// letters is longer than that in total and still parses.
TEST(XMPPJID, PartsOf1024BytesOrMoreFail)
{
    std::string longest(1023, 'a');
    std::string tooLong(1024, 'a');
    EXPECT_TRUE(XMPPJID::jidWithString(longest + "@host"));
    EXPECT_FALSE(XMPPJID::jidWithString(tooLong + "@host"));
    EXPECT_FALSE(XMPPJID::jidWithString("user@" + tooLong));
    EXPECT_FALSE(XMPPJID::jidWithString("user@host/" + tooLong));
    EXPECT_TRUE(XMPPJID::jidWithString("user@host/" + longest));
    EXPECT_FALSE(XMPPStringPrep::prepNode(tooLong));
    // The length of 3 keeps the embedded NUL in the string; without it the text would end after
    // "a" and the refusal would not be tested.
    EXPECT_FALSE(XMPPStringPrep::prepResource(std::string("a\0b", 3)));
    EXPECT_EQ(XMPPStringPrep::prepDomain("EXAMPLE.com"), "example.com");
    EXPECT_FALSE(XMPPStringPrep::prepNode(std::nullopt));
}

// Answers are remembered per profile: the same text through another profile,
// a refused text, and texts asked again after many others answer as the first time.
TEST(XMPPJID, PreparationAnswersAgainAsFirstAsked)
{
    // One text with the answer expected from each of the three profiles; nullopt means that the
    // profile refuses it.
    struct Case {
        std::string text;
        std::optional<std::string> node, domain, resource;
    };
    // Chosen so that the profiles disagree, which would expose an answer remembered under the
    // wrong one. "ABC" is folded for node and domain but not for resource, "a b" and "x@y" are
    // refused as node alone, and the control character passes as domain alone.
    std::vector<Case> cases = {
        {"ABC", "abc", "abc", "ABC"},
        {"a b", std::nullopt, "a b", "a b"},
        {"x@y", std::nullopt, "x@y", "x@y"},
        {"a\x01z", std::nullopt, "a\x01z", std::nullopt},
    };
    // Brings the list to 24 distinct texts, so that many others are prepared before the first one
    // is asked again in the next round.
    for (int i = 0; i < 20; ++i)
        cases.push_back({"User" + std::to_string(i), "user" + std::to_string(i), "user" + std::to_string(i),
                         "User" + std::to_string(i)});
    // The first round asks the texts for the first time; the second and third must repeat the same
    // answers, refusals included.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(XMPPStringPrep::prepNode(c.text), c.node) << c.text << " round " << round;
            EXPECT_EQ(XMPPStringPrep::prepDomain(c.text), c.domain) << c.text << " round " << round;
            EXPECT_EQ(XMPPStringPrep::prepResource(c.text), c.resource) << c.text << " round " << round;
        }
        // The same text again at once, as a stanza's address is asked twice.
        EXPECT_EQ(XMPPStringPrep::prepNode("ABC"), "abc");
        EXPECT_EQ(XMPPStringPrep::prepResource("ABC"), "ABC");
    }
}

// An address with neither user nor resource is a server, and its bare, full and domain forms
// coincide. The assertions on domainJID, bareJID and copy compare the references directly, where
// other tests call isEqual.
TEST(XMPPJID, ServerAndDerivedAddresses)
{
    auto host = XMPPJID::jidWithString("example.com");
    EXPECT_TRUE(host->isServer());
    EXPECT_EQ(host->bare(), "example.com");
    EXPECT_EQ(host->full(), "example.com");
    EXPECT_EQ(host->domainJID(), host);

    auto full = XMPPJID::jidWithString("user@host/res");
    EXPECT_EQ(full->bare(), "user@host");
    EXPECT_EQ(full->full(), "user@host/res");
    EXPECT_EQ(full->description(), "user@host/res");
    EXPECT_TRUE(full->isFull());
    EXPECT_TRUE(full->isFullWithUser());
    EXPECT_FALSE(full->isBare());
    auto bare = full->bareJID();
    EXPECT_NE(bare, full);
    EXPECT_TRUE(bare->isBareWithUser());
    EXPECT_FALSE(bare->resource());
    // There is no resource left to remove, so the bare address answers with itself.
    EXPECT_EQ(bare->bareJID(), bare);
    EXPECT_EQ(full->copy(), full);
    EXPECT_EQ(full->domainJID()->full(), "host");

    // An absent user writes no "@", whereas an empty one keeps it, so the two stay distinguishable
    // in the text.
    EXPECT_EQ(XMPPJID::jidWithString("host/res")->full(), "host/res");
    EXPECT_EQ(XMPPJID::jidWithString("@host")->bare(), "@host");
}

// nullopt and "" mean different things here: nullopt takes the resource away and yields the bare
// address, while "" is refused, as is a resource with a control character.
TEST(XMPPJID, NewResources)
{
    auto jid = XMPPJID::jidWithString("user@host/one");
    EXPECT_EQ(jid->jidWithNewResource("two")->full(), "user@host/two");
    EXPECT_FALSE(jid->jidWithNewResource(""));
    EXPECT_FALSE(jid->jidWithNewResource("bad\x01"));
    EXPECT_TRUE(jid->jidWithNewResource(std::nullopt)->isEqual(*jid->bareJID()));
    // The resource in the text is dropped in favour of the argument. User and domain are folded as
    // usual, and "New" keeps its case.
    EXPECT_EQ(XMPPJID::jidWithString("User@Host/old", "New")->full(), "user@host/New");
    EXPECT_EQ(XMPPJID::jidWithString("user@host", std::nullopt)->full(), "user@host");
    EXPECT_FALSE(XMPPJID::jidWithString("user@host", ""));
    EXPECT_FALSE(XMPPJID::jidWithString("user@host", "x\x02"));
}

// jidWithUser prepares its parts as parsing does, and a domain is required. The prevalidated
// variants skip that work, so the caller must pass parts that are already prepared.
TEST(XMPPJID, FromParts)
{
    EXPECT_EQ(XMPPJID::jidWithUser("Juliet", "Example.COM", "Balcony")->full(), "juliet@example.com/Balcony");
    EXPECT_FALSE(XMPPJID::jidWithUser("ju\"liet", "example.com", std::nullopt));
    EXPECT_FALSE(XMPPJID::jidWithUser("juliet", std::nullopt, std::nullopt));
    EXPECT_FALSE(XMPPJID::jidWithUser("juliet", "example.com", ""));
    // Nothing is checked or folded here: the capitals stay, and even the empty resource is kept.
    auto raw = XMPPJID::jidWithPrevalidatedUser("U", "H", "");
    EXPECT_EQ(raw->user(), "U");
    EXPECT_EQ(raw->resource(), "");
    // User and domain are taken as they are, but the resource is still checked, so "" is refused
    // on the next line.
    EXPECT_EQ(XMPPJID::jidWithPrevalidatedUserAndDomain("U", "H", "R")->full(), "U@H/R");
    EXPECT_FALSE(XMPPJID::jidWithPrevalidatedUserAndDomain("U", "H", ""));
    EXPECT_TRUE(XMPPJID::validateDomain("a.b"));
    // Stricter than prepDomain, which lets "x@y" through in the preparation test above.
    EXPECT_FALSE(XMPPJID::validateDomain("a@b"));
    EXPECT_FALSE(XMPPJID::validateDomain(""));
    // A resource is optional, so its absence is valid; an empty one is not.
    EXPECT_TRUE(XMPPJID::validateResource(std::nullopt));
    EXPECT_FALSE(XMPPJID::validateResource(""));
}

// The slot starts with an old value to show that a successful parse overwrites it.
TEST(XMPPJID, ParseOutSlots)
{
    std::optional<std::string> user = "stale", domain, resource;
    EXPECT_TRUE(XMPPJID::parse("A@B/C", &user, &domain, &resource));
    EXPECT_EQ(user, "a");
    EXPECT_EQ(domain, "b");
    EXPECT_EQ(resource, "C");
    // A slot may be null when the caller does not want that part, but the part is still checked:
    // the empty resource fails the parse. On failure the user and domain slots are reset, so "a"
    // and "b" from the first call do not linger.
    EXPECT_FALSE(XMPPJID::parse("A@B/", &user, &domain, nullptr));
    EXPECT_FALSE(user);
    EXPECT_FALSE(domain);
}

// The addresses a and b differ in case alone and must be equal with equal hashes. The address c
// differs in its resource, so it matches a when bare or domain parts are compared, but not by
// default.
TEST(XMPPJID, Comparison)
{
    auto a = XMPPJID::jidWithString("User@Host/r1");
    auto b = XMPPJID::jidWithString("user@host/r1");
    auto c = XMPPJID::jidWithString("user@host/r2");
    EXPECT_TRUE(a->isEqualToJID(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualToJID(c));
    EXPECT_TRUE(a->isEqualToJID(c, XMPPJIDCompareBare));
    EXPECT_TRUE(a->isEqualToJID(c, XMPPJIDCompareDomain));
    EXPECT_FALSE(a->isEqualToJID(nullptr));
    // The domains and resources agree here; an absent user does not equal "user".
    EXPECT_FALSE(a->isEqualToJID(XMPPJID::jidWithString("host/r1"), XMPPJIDCompareUser));
    auto notJid = fd::make<fd::Object>();
    EXPECT_FALSE(a->isEqual(*notJid));
    // Unequal addresses may share a hash in principle. This pair differs in the resource alone, so
    // the check shows that the resource enters the hash.
    EXPECT_NE(a->hash(), c->hash());
}

// The address is archived through a plain object reference, so decoding must restore its class for
// objectAs to find an XMPPJID.
TEST(XMPPJID, KeyedCodingRoundTrip)
{
    auto jid = XMPPJID::jidWithString("user@host/res");
    auto data = fd::KeyedArchiver::archivedData(fd::Value(fd::Ref<fd::Object>(jid)));
    ASSERT_TRUE(data.ok());
    auto back = fd::KeyedUnarchiver::unarchive(*data);
    ASSERT_TRUE(back.ok());
    auto decoded = back->objectAs<XMPPJID>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*jid));

    auto server = XMPPJID::jidWithString("host");
    auto serverData = fd::KeyedArchiver::archivedData(fd::Value(fd::Ref<fd::Object>(server)));
    auto serverBack = fd::KeyedUnarchiver::unarchive(*serverData)->objectAs<XMPPJID>();
    ASSERT_TRUE(serverBack);
    // The missing user must come back as missing and not as "", which would turn the full text
    // into "@host".
    EXPECT_FALSE(serverBack->user());
    EXPECT_EQ(serverBack->full(), "host");
}

} // namespace
} // namespace tov
