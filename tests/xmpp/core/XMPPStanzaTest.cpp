// The stanza kinds: builders, readers, re-typing without copies, coding.
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"

#include "xmpp/ParseElement.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

fd::Ref<XMLElement> parse(std::string_view text)
{
    return testing::parseElement(text);
}

TEST(XMPPStanza, IQBuilderOrder)
{
    auto query = XMLElement::elementWithNameXmlns("query", "jabber:iq:roster");
    auto iq = XMPPIQ::iqWithType("get", XMPPJID::jidWithString("a@b/c"), "id1", query);
    // The attributes come out as type, to, id, and the tests compare whole texts, so the builder
    // must add them in this order.
    EXPECT_EQ(iq->compactXMLString(), "<iq type=\"get\" to=\"a@b/c\" id=\"id1\"><query xmlns=\"jabber:iq:roster\"/></iq>");
    EXPECT_EQ(XMPPIQ::iq()->compactXMLString(), "<iq/>");
    // The second argument picks the overload: a string is taken as the id, while an element, as in
    // the next check, becomes the child.
    EXPECT_EQ(XMPPIQ::iqWithType("set", "x")->compactXMLString(), "<iq type=\"set\" id=\"x\"/>");
    EXPECT_EQ(XMPPIQ::iqWithType("set", XMLNode::elementWithName("c"))->compactXMLString(),
              "<iq type=\"set\"><c/></iq>");
    EXPECT_EQ(iq->className(), "XMPPIQ");
}

TEST(XMPPStanza, IQTypesAndChildren)
{
    // An iq's type is read in lower case, so 'GET' counts as a get. childElement() passes over the
    // error element and returns the Query with its name as written.
    auto iq = XMPPIQ::iqFromElement(parse("<iq type='GET' id='7'><error code='1'/><Query/></iq>"));
    EXPECT_EQ(iq->type(), "get");
    EXPECT_TRUE(iq->isGetIQ());
    EXPECT_TRUE(iq->requiresResponse());
    EXPECT_FALSE(iq->isResultIQ());
    EXPECT_EQ(iq->childElement()->name(), "Query");
    EXPECT_EQ(iq->childErrorElement()->name(), "error");
    EXPECT_EQ(iq->elementID(), "7");
    // Text and an error element don't count as the payload, so there is no child element here.
    // ERROR is still found, so that lookup ignores case.
    auto result = XMPPIQ::iqFromElement(parse("<iq type='result'>text<ERROR/></iq>"));
    EXPECT_TRUE(result->isResultIQ());
    EXPECT_FALSE(result->requiresResponse());
    EXPECT_FALSE(result->childElement());
    EXPECT_TRUE(result->childErrorElement());
    EXPECT_FALSE(XMPPIQ::iq()->type());
}

TEST(XMPPStanza, RetypingWrapsTheSameElement)
{
    auto element = parse("<message type='chat'><body>hi</body></message>");
    auto message = XMPPMessage::messageFromElement(element);
    // The message is a second wrapper round the same node, not a copy. This identity is what makes
    // the changes below visible on both sides.
    EXPECT_EQ(message->genericPtr(), element->genericPtr());
    // A change through one view shows through the other.
    message->addSubject("s");
    EXPECT_EQ(element->elementForName("subject")->stringValue(), "s");
    // The element's wrapper may go; the stanza keeps the tree.
    element.reset();
    EXPECT_EQ(message->body(), "hi");
    // Any element can be seen as any kind: no name check.
    auto asIQ = XMPPIQ::iqFromElement(message);
    EXPECT_EQ(asIQ->genericPtr(), message->genericPtr());
    EXPECT_FALSE(XMPPIQ::iqFromElement(nullptr));
}

TEST(XMPPStanza, RetypedStanzaAddedToATreeIsOwnedByIt)
{
    auto parent = XMLNode::elementWithName("wrapper");
    fd::Ref<XMPPMessage> message;
    {
        auto element = parse("<message><body>x</body></message>");
        // The message is made while the element still has no parent, and the element is added to
        // the wrapper only afterwards. Both local references to the tree then go, so the message
        // alone must keep it alive.
        message = XMPPMessage::messageFromElement(element);
        parent->addChild(element);
    }
    parent.reset();
    // The message's owner chain now leads to the wrapper element.
    EXPECT_EQ(message->body(), "x");
    EXPECT_TRUE(message->parent());
}

TEST(XMPPStanza, CopyKeepsTheKind)
{
    auto presence = XMPPPresence::presenceWithType("away");
    // copy() is reached through the general interface, so the cast checks that the result is still
    // a presence. The pointers differ because the node itself is duplicated, unlike in re-typing.
    auto copy = std::dynamic_pointer_cast<XMPPPresence>(presence->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->genericPtr(), presence->genericPtr());
    EXPECT_EQ(copy->compactXMLString(), "<presence type=\"away\"/>");
}

TEST(XMPPStanza, MessageReaders)
{
    auto m = XMPPMessage::messageFromElement(
        parse("<message type='Chat' to='a@b' from='c@d/e'><subject>S</subject><thread>T</thread>"
              "<body xml:lang='en'>english</body><body>plain</body><body lang='fr'>french</body></message>"));
    // A message's type keeps its case, so "Chat" is not "chat". This differs from iq and presence,
    // whose types are read in lower case.
    EXPECT_FALSE(m->isChatMessage());
    EXPECT_EQ(m->type(), "Chat");
    EXPECT_EQ(m->subject(), "S");
    EXPECT_EQ(m->thread(), "T");
    // Without a language the first body wins, even though this one is marked as English.
    EXPECT_EQ(m->body(), "english");
    EXPECT_EQ(m->bodyForLanguage("en"), "english");
    // An empty language and no language both mean the body without a language attribute. An
    // unknown one gives nothing; there is no fallback to the plain body.
    EXPECT_EQ(m->bodyForLanguage(""), "plain");
    EXPECT_EQ(m->bodyForLanguage(std::nullopt), "plain");
    // This body has a plain lang attribute rather than xml:lang, and the lookup accepts it too.
    EXPECT_EQ(m->bodyForLanguage("fr"), "french");
    EXPECT_FALSE(m->bodyForLanguage("de"));
    EXPECT_TRUE(m->isMessageWithBody());
    EXPECT_EQ(m->toStr(), "a@b");
    // Addresses match without regard to case here.
    EXPECT_TRUE(m->isTo(XMPPJID::jidWithString("A@B")));
    EXPECT_TRUE(m->isFrom(XMPPJID::jidWithString("c@d"), XMPPJIDCompareBare));
    // The default comparison includes the resource, so c@d doesn't match c@d/e; the bare
    // comparison above leaves it out.
    EXPECT_FALSE(m->isFrom(XMPPJID::jidWithString("c@d")));
    EXPECT_TRUE(m->isToOrFrom(XMPPJID::jidWithString("c@d/e")));
    EXPECT_TRUE(m->isTo(XMPPJID::jidWithString("a@b"), XMPPJID::jidWithString("c@d/e")));
    EXPECT_FALSE(m->elementID());

    auto chat = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("x@y"), "m1");
    chat->addBody("你好");
    chat->addBody("hello", "en");
    // An empty language adds a body with no xml:lang at all, not one with an empty value.
    chat->addBody("none", "");
    chat->addThread("th");
    EXPECT_TRUE(chat->isChatMessageWithBody());
    EXPECT_EQ(chat->compactXMLString(), "<message type=\"chat\" to=\"x@y\" id=\"m1\"><body>你好</body>"
                                        "<body xml:lang=\"en\">hello</body><body>none</body><thread>th</thread></message>");
    EXPECT_FALSE(XMPPMessage::message()->isMessageWithBody());
    // "@" is not a valid address, so to() gives nothing and isTo() answers false instead of
    // failing.
    auto badTo = XMPPMessage::messageFromElement(parse("<message to='@'/>"));
    EXPECT_FALSE(badTo->to());
    EXPECT_FALSE(badTo->isTo(XMPPJID::jidWithString("x")));
}

TEST(XMPPStanza, ErrorMessage)
{
    auto m = XMPPMessage::messageFromElement(
        parse("<message type='error'><error code='404' type='cancel'><item-not-found/></error></message>"));
    auto error = m->errorMessage();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "urn:ietf:params:xml:ns:xmpp-stanzas");
    EXPECT_EQ(error->code(), 404);
    // The description is the whole error element as text, so the condition inside it isn't lost.
    EXPECT_EQ(error->localizedDescription(), "<error code=\"404\" type=\"cancel\"><item-not-found/></error>");
    EXPECT_FALSE(XMPPMessage::messageWithType("chat")->errorMessage());
    // The type alone makes it an error: without an error child there is still an error object,
    // with code 0. A message of another type gives none, as the check above shows.
    auto bare = XMPPMessage::messageFromElement(parse("<message type='error'/>"));
    EXPECT_EQ(bare->errorMessage()->code(), 0);
}

TEST(XMPPStanza, PresenceReaders)
{
    EXPECT_EQ(XMPPPresence::presence()->type(), "available");
    // With no show element the value is 3, between away (2) and chat (4).
    EXPECT_EQ(XMPPPresence::presence()->intShow(), 3);
    auto p = XMPPPresence::presenceFromElement(
        parse("<presence type='ERROR'><show>chat</show><status>busy</status><priority> 5x</priority></presence>"));
    EXPECT_EQ(p->type(), "error");
    EXPECT_TRUE(p->isErrorPresence());
    EXPECT_EQ(p->intShow(), 4);
    EXPECT_EQ(p->status(), "busy");
    // The number is read leniently: from " 5x" the leading blank is skipped and reading stops at
    // the x.
    EXPECT_EQ(p->priority(), 5);
    struct Case {
        const char* show;
        int value;
    };
    // The values rank how reachable someone is, from dnd at 0 to chat at 4. The comparison is
    // case-sensitive, so "Away" is an unknown word and gets the default 3 rather than 2.
    for (Case c : {Case{"dnd", 0}, Case{"xa", 1}, Case{"away", 2}, Case{"chat", 4}, Case{"Away", 3}}) {
        auto e = XMPPPresence::presence();
        e->addChild(XMLNode::elementWithNameStringValue("show", c.show));
        EXPECT_EQ(e->intShow(), c.value) << c.show;
    }
    EXPECT_EQ(XMPPPresence::presenceWithType("unavailable", XMPPJID::jidWithString("a@b"))->compactXMLString(),
              "<presence type=\"unavailable\" to=\"a@b\"/>");
}

TEST(XMPPStanza, ParsingFromText)
{
    auto iq = XMPPIQ::initWithXMLString("<iq type='set'/>");
    ASSERT_TRUE(iq.ok());
    EXPECT_TRUE((*iq)->isSetIQ());
    // The element is never closed, so the parse reports an error in the XML domain and no message
    // is made.
    auto bad = XMPPMessage::initWithXMLString("<message>");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain(), kXMLErrorDomain);
    EXPECT_TRUE(XMPPPresence::initWithXMLString("<presence/>").ok());
}

TEST(XMPPStanza, KeyedCodingKeepsKindAndText)
{
    auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("a@b"), "id9");
    // The "<" must be escaped in the stored text and decoded again on reading, so a coder that
    // skipped either step would fail the checks below.
    message->addBody("x < y");
    auto data = fd::KeyedArchiver::archivedData(fd::Value(fd::Ref<fd::Object>(message)));
    ASSERT_TRUE(data.ok());
    auto back = fd::KeyedUnarchiver::unarchive(*data);
    ASSERT_TRUE(back.ok());
    // The archive is given the message as a plain object, so getting an XMPPMessage back shows
    // that the kind is stored along with the text.
    auto decoded = back->objectAs<XMPPMessage>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->compactXMLString(), message->compactXMLString());
    EXPECT_EQ(decoded->body(), "x < y");
}

} // namespace
} // namespace tov
