// The generated server-to-client stream.
#include "StreamFixture.h"

#include <array>
#include <string_view>

namespace tov::testing {

namespace {

// These go unescaped into single-quoted attributes, so a name must not hold a quote, "&" or "<".
constexpr std::array<std::string_view, 8> kUsers = {"alice", "bob", "carol", "dave",
                                                     "teacher.wang", "parent_li", "zhang3", "mei"};
// Inserted verbatim as body content, so each entry must already be well-formed XML: "&" and "<"
// appear as references, or raw inside CDATA.
constexpr std::array<std::string_view, 8> kTexts = {
    "明天上午九点开家长会，请准时参加。",
    "Homework: read pages 12 &amp; 13, then answer Q1 &lt; Q2.",
    "Fish &amp; chips &gt; salad? &quot;Yes&quot; &apos;no&apos;",
    "作业已经上传 &#x4E2D;&#25991; ok",
    "Line one\nLine two\ttabbed",
    "¡Hola! Ça va? Grüße — 🙂",
    "<![CDATA[raw <b>markup</b> & stuff]]>",
    "  padded text  ",
};
constexpr std::array<std::string_view, 4> kShows = {"away", "chat", "dnd", "xa"};

std::string user(FixtureRandom& r)
{
    return std::string(kUsers[r.below(kUsers.size())]);
}

// Takes one draw for the user and a second for the resource, phone0 to phone4, when full is set.
// The generator is shared, so adding or removing a draw changes what later stanzas get.
std::string jid(FixtureRandom& r, bool full)
{
    std::string j = user(r) + "@school.example.cn";
    if (full)
        j += "/phone" + std::to_string(r.below(5));
    return j;
}

// The number n goes into the id, which keeps message ids distinct within a stream. The receipt
// request appears in about half of the messages and the delay in about a quarter.
std::string message(FixtureRandom& r, std::size_t n)
{
    std::string s = "<message type='chat' id='m" + std::to_string(n) + "' from='" + jid(r, true) + "' to='" +
                    jid(r, true) + "' xml:lang='zh'>";
    s += "<body>" + std::string(kTexts[r.below(kTexts.size())]) + "</body>";
    s += "<properties xmlns='http://www.jivesoftware.com/xmlns/xmpp/properties'>"
         "<property><name>msgType</name><value type='integer'>" +
         std::to_string(r.below(3)) +
         "</value></property>"
         "<property><name>url</name><value type='string'>http://img.example.cn/a?x=1&amp;y=2</value></property>"
         "</properties>";
    if (r.below(2))
        s += "<request xmlns='urn:xmpp:receipts'/>";
    // The stamp ends in a fixed 0 plus one digit, so the seconds keep two places: a draw of 7
    // gives 08:00:07Z.
    if (r.below(4) == 0)
        s += "<delay xmlns='urn:xmpp:delay' from='school.example.cn' stamp='2015-03-01T08:00:0" +
             std::to_string(r.below(10)) + "Z'>Offline Storage</delay>";
    return s + "</message>";
}

// The start tag is left open at first, because about one presence in five closes it at once as an
// empty unavailable element; the others go on to add children.
std::string presence(FixtureRandom& r)
{
    std::string s = "<presence from='" + jid(r, true) + "'";
    if (r.below(5) == 0)
        return s + " type='unavailable'/>";
    s += "><show>" + std::string(kShows[r.below(kShows.size())]) + "</show><status>在线 &amp; ready</status>";
    s += "<priority>" + std::to_string(r.below(10)) + "</priority>";
    s += "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://tov.example/caps' ver='QgayPKawpkPSDYmwT/WM94uAlu0='/>";
    return s + "</presence>";
}

std::string roster(FixtureRandom& r, std::size_t n)
{
    std::string s = "<iq type='result' id='roster_" + std::to_string(n) + "' to='" + jid(r, true) +
                    "'><query xmlns='jabber:iq:roster' ver='v" + std::to_string(n) + "'>";
    // Gives 3 to 14 items. There are eight users, so a roster of nine or more items is bound to
    // repeat an address.
    std::uint32_t items = 3 + r.below(12);
    for (std::uint32_t i = 0; i < items; ++i)
        s += "<item jid='" + jid(r, false) + "' name='同学 " + std::to_string(i) +
             "' subscription='both'><group>班级 &#x4E00;</group><group>Friends</group></item>";
    return s + "</query></iq>";
}

// Prefixed namespaces and a default namespace re-declared below.
std::string pubsub(FixtureRandom& r, std::size_t n)
{
    // The title belongs to the Atom namespace while the elements around the entry use the ps
    // prefix, so a parser must restore the outer scope when the entry closes.
    return "<iq type='set' id='ps" + std::to_string(n) + "' from='" + jid(r, true) +
           "'><ps:pubsub xmlns:ps='http://jabber.org/protocol/pubsub'><ps:publish node='news'>"
           "<ps:item id='" +
           std::to_string(r.next()) +
           "'><entry xmlns='http://www.w3.org/2005/Atom'><title>公告 #" + std::to_string(n) +
           "</title><x:data xmlns:x='jabber:x:data' x:type='form'><x:field var='a'/></x:data></entry>"
           "</ps:item></ps:publish></ps:pubsub></iq>";
}

// White space between children of element-only content, as some servers send.
std::string pretty(FixtureRandom& r, std::size_t n)
{
    // The body joins plain text with a CDATA section; its text value reads "Mixed & kept text".
    return "<message id='p" + std::to_string(n) + "' from='" + jid(r, true) +
           "'>\n  <subject>Notice</subject>\n  <body>Mixed <![CDATA[& kept]]> text</body>\n  "
           "<thread>t1</thread>\n</message>";
}

} // namespace

// Appends stanzas until the size reaches targetBytes, then closes the root. The target is a lower
// bound: the last stanza may overshoot it and the closing tag comes on top. A target below the
// header's size still gives a complete stream with the features as its one element.
StreamFixture makeServerStream(std::uint32_t seed, std::size_t targetBytes)
{
    FixtureRandom r(seed);
    StreamFixture f;
    f.bytes = "<?xml version='1.0' encoding='UTF-8'?>"
              "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
              "id='c2s_12345' from='school.example.cn' version='1.0' xml:lang='en'>";
    f.bytes += "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
               "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
               "<mechanism>PLAIN</mechanism></mechanisms><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
               "</stream:features>";
    f.elementCount = 1;
    std::size_t n = 0;
    while (f.bytes.size() < targetBytes) {
        // Of ten draws, two select presence, one each roster, pubsub and pretty, and the remaining
        // five a message.
        switch (r.below(10)) {
        case 0:
        case 1:
            f.bytes += presence(r);
            break;
        case 2:
            f.bytes += roster(r, n);
            break;
        case 3:
            f.bytes += pubsub(r, n);
            break;
        case 4:
            f.bytes += pretty(r, n);
            break;
        default:
            f.bytes += message(r, n);
        }
        // Counted before the optional white space below, which is not an element. n also advances
        // for presence, which carries no id, so ids can have gaps.
        ++f.elementCount;
        ++n;
        if (r.below(3) == 0)
            f.bytes += r.below(2) ? " " : "\n";
    }
    f.bytes += "</stream:stream>";
    return f;
}

} // namespace tov::testing
