// What the transfer-centre suites share: a row by talkId, an outgoing
// message between two users, a main-loop wait that keeps the loop turning,
// a plain stream as the other side, and prosody's word on ended sessions.
#pragma once

#include "xmpp/stream/StreamTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/NetworkUtil.h"
#include "core/time/NSTimeUtil.h"
#include "dispatch/Queue.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "storage/VORDBHelper.h"
#include "support/MainLoopPump.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tov::testing {

// For a suite's child run of the test program: a variable the parent set,
// and a line the parent waits for on the child's output.
inline std::string childEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline void childSays(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

inline fd::Ref<VORTalkData> chatRowOf(std::uint32_t talkId)
{
    return std::static_pointer_cast<VORTalkData>(VORDBHelper::shareDBHelper()->searchSingle(
        VORTalkData::staticClass(), OrmWhere("talkId=?", {fd::Value(static_cast<std::int64_t>(talkId))}), ""));
}

inline fd::Ref<VORTalkData> chatOutgoing(std::uint32_t type, std::string content, const std::string& from,
                                         const std::string& to, std::string friendName)
{
    auto m = fd::make<VORTalkData>();
    m->type = type;
    m->setContent(std::move(content));
    m->friendJid = to + "@localhost";
    m->friendId = to;
    m->loginId = from;
    m->loginJid = from + "@localhost";
    m->friendName = std::move(friendName);
    m->fromSelf = true;
    m->readed = true;
    m->time = NSTimeUtil::getNowTime();
    return m;
}

// A plain stream signed in to prosody with the shared password: what it
// receives is what the server passed on.
struct ChatStreamPeer {
    ChatStreamPeer()
    {
        s.delegate->didReceiveIQ = [](const fd::Ref<XMPPIQ>& iq) { return iq->isResultIQ(); };
    }
    bool login(const std::string& jid, int port, const std::string& password = "123456")
    {
        s.stream->setMyJID(XMPPJID::jidWithString(jid));
        s.stream->setHostName("localhost");
        s.stream->setHostPort(static_cast<std::uint16_t>(port));
        if (!s.stream->connectWithTimeout(10).ok() || !s.delegate->waitFor("DidConnect"))
            return false;
        if (!s.stream->authenticateWithPassword(password).ok() || !s.delegate->waitFor("DidAuthenticate"))
            return false;
        s.stream->sendElement(XMPPPresence::presence());
        return true;
    }
    void send(std::string_view xml)
    {
        auto element = XMLElement::initWithXMLString(xml);
        ASSERT_TRUE(element.ok()) << xml;
        s.stream->sendElement(*element);
    }
    // The received messages, in order.
    std::vector<fd::Ref<XMLElement>> messages() const
    {
        std::vector<fd::Ref<XMLElement>> out;
        for (const auto& e : s.delegate->events())
            if (e.name == "DidReceiveMessage")
                out.push_back(e.element);
        return out;
    }
    // Pings the server and waits for the answer: whatever the server passed
    // to this stream before has been recorded by then.
    bool caughtUp()
    {
        const std::size_t answered = s.delegate->count("DidReceiveIQ");
        fd::Ref<XMPPJID> own = s.stream->myJID();
        s.stream->sendElement(XMPPIQ::iqWithType("get", own ? own->domainJID() : nullptr,
                                                 "caught-up-" + std::to_string(answered),
                                                 XMLElement::elementWithNameXmlns("ping", "urn:xmpp:ping")));
        // Behind a flood the server may have thousands to pass on or store
        // first: the bound is for a server that never answers.
        return s.delegate->waitFor("DidReceiveIQ", answered + 1, std::chrono::seconds(120)).has_value();
    }
    StreamUnderTest s;
};

// A flood of chat messages from a plain stream, from a thread of its own:
// message N ("flood N", id "fN", asking for a delivery receipt) every
// `pause` until stopped, to a user or a full address. The pause sets the
// pace only.
class ChatFlood {
public:
    ChatFlood(ChatStreamPeer& from, const std::string& to, std::chrono::milliseconds pause)
        : thread_([this, &from, to, pause] {
              for (int i = 0; i < kMost && !stop_; ++i, ++sent_) {
                  from.send(message(to, i));
                  std::this_thread::sleep_for(pause);
              }
          })
    {}
    ~ChatFlood() { stop(); }
    ChatFlood(const ChatFlood&) = delete;
    ChatFlood& operator=(const ChatFlood&) = delete;

    // Message N of a flood to `to`, a user or a full address.
    static std::string message(const std::string& to, int i)
    {
        const std::string address = to.find('@') == std::string::npos ? to + "@localhost" : to;
        return "<message type='chat' to='" + address + "' id='f" + std::to_string(i) + "'><body>flood " +
               std::to_string(i) +
               "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name>"
               "<value>李静</value></property></properties><subject>text</subject>"
               "<request xmlns='urn:xmpp:receipts'/></message>";
    }

    int sent() const { return sent_; }
    // Stops the flood; how many it sent.
    int stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return sent_;
    }

    // How often each message of a flood came to the stream, by number: as
    // a body, or as the id of a delivery receipt.
    static std::map<int, int> bodies(const ChatStreamPeer& peer)
    {
        std::map<int, int> counts;
        for (const auto& m : peer.messages())
            if (auto body = m->elementForName("body"))
                if (auto text = body->stringValue(); text && text->starts_with("flood "))
                    ++counts[std::stoi(text->substr(6))];
        return counts;
    }
    static std::map<int, int> receipts(const ChatStreamPeer& peer)
    {
        std::map<int, int> counts;
        for (const auto& m : peer.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                ++counts[std::stoi(received->attributeStringValueForName("id").value_or("f-1").substr(1))];
        return counts;
    }
    // How often each message of the flood is in the store.
    static std::map<int, int> stored(const std::string& from, const std::string& to)
    {
        VORTalkData::writeQueue()->sync([] {});
        std::map<int, int> counts;
        const OrmWhere conversation("friendId=? and loginId=?", {fd::Value(from), fd::Value(to)});
        for (const auto& row :
             VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), conversation, "", 0, -1))
            ++counts[std::stoi(std::static_pointer_cast<VORTalkData>(row)->content().substr(6))];
        return counts;
    }
    // Each of the first `count` messages is in the store once or was held by
    // the server (`held`), never both, never neither; each stored one was
    // receipted once and no other was. Prints the counts.
    static void expectNothingLost(int count, const std::map<int, int>& inStore, const std::map<int, int>& held,
                                  const std::map<int, int>& receipted)
    {
        const auto of = [](const std::map<int, int>& counts, int i) { return counts.contains(i) ? counts.at(i) : 0; };
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            const int store = of(inStore, i);
            const int server = of(held, i);
            lost += store + server == 0 ? 1 : 0;
            EXPECT_EQ(store + server, 1) << "flood " << i << ": " << store << " stored, " << server << " held";
            EXPECT_EQ(of(receipted, i), store) << "flood " << i << ": " << of(receipted, i) << " receipts";
        }
        std::printf("of %d: %zu stored, %zu still held by the server, %d lost\n", count, inStore.size(), held.size(),
                    lost);
    }

private:
    // The bound of a flood that nothing stops.
    static constexpr int kMost = 100000;
    std::atomic<bool> stop_ = false;
    std::atomic<int> sent_ = 0;
    std::thread thread_;
};

// Every session the user signed in to the shared prosody has ended, by the
// server's log. The server handles what a session sent before it logs the
// session's end, so by then each of its messages is passed on or stored.
inline bool prosodySessionsEnded(const std::string& user, const Prosody& server = Prosody::shared())
{
    std::istringstream log(server.output());
    const std::string signedIn = "Authenticated as " + user + "@";
    std::set<std::string> open;
    for (std::string line; std::getline(log, line);) {
        const std::string session = line.substr(0, line.find_first_of(" \t"));
        if (line.find(signedIn) != std::string::npos)
            open.insert(session);
        else if (line.find("Client disconnected") != std::string::npos)
            open.erase(session);
    }
    return open.empty();
}

// Work that the write queue and the audio device's timers hand to the main
// loop does not always wake it: keep it turning while waiting.
inline bool turnMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20))
{
    return runMainLoopUntil(
        [&] {
            if (done())
                return true;
            dispatch::Queue::main()->async([] {});
            return false;
        },
        bound);
}

// Logs in through the centre and waits until it is signed in and bound, the
// state in which it sends, and its store has said whether it takes messages
// (available), or not (paused).
inline bool loginChatCentre(const std::string& user, const std::string& password)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    center->LoginChatServer(user, password);
    return turnMainLoopUntil(
        [&] { return center->isReady() && (center->isAvailable() || center->pausedBy().has_value()); });
}

// Signs the centre out and waits until its close has ended: the server's
// answer and the stream's end come through the main loop.
inline bool signOutChatCentre()
{
    auto center = VORTalkTransfersCenter::shareCenter();
    center->disconnect();
    return turnMainLoopUntil([&] { return !center->isClosing(); });
}

// Waits until the row's status is the given one (row writes run on the write queue).
inline bool chatRowReaches(std::uint32_t talkId, std::uint32_t status)
{
    return turnMainLoopUntil([&] {
        VORTalkData::writeQueue()->sync([] {});
        auto row = chatRowOf(talkId);
        return row && row->status == status;
    });
}

// While it lives: the centre's chat host is the shared prosody, and the
// network is up by a reachability source of its own; the earlier source
// comes back when it goes.
class ChatOnSharedProsody {
public:
    ChatOnSharedProsody()
    {
        env_.set("TOV_CHAT_HOST", "localhost");
        env_.set("TOV_CHAT_PORT", std::to_string(Prosody::shared().port()));
        previous_ = net::ReachabilityService::shared()->setSource(source_);
        source_->setFlags(net::kReachabilityReachable);
        dispatch::drain();
        NetworkUtil::shareUtil()->kReachabilityChange({});
    }
    ~ChatOnSharedProsody() { net::ReachabilityService::shared()->setSource(previous_); }
    ChatOnSharedProsody(const ChatOnSharedProsody&) = delete;
    ChatOnSharedProsody& operator=(const ChatOnSharedProsody&) = delete;

private:
    ScopedEnvironment env_;
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    std::shared_ptr<net::ReachabilitySource> previous_;
};

// A suite with one devserver for its uploads; the centre lets its stream go
// when the suite ends.
class ChatCenterSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        files_ = std::make_unique<TempDir>();
        auto started = DevServerProcess::start({.filesDir = files_->path()});
        if (started)
            devserver_ = std::move(*started);
    }
    // Both servers are up and prosody knows the users, with the password.
    static void expectServersWith(std::initializer_list<const char*> users, const char* password)
    {
        ASSERT_TRUE(devserver_) << "the devserver did not start";
        ASSERT_TRUE(Prosody::shared().started()) << Prosody::shared().output();
        for (const char* user : users)
            ASSERT_TRUE(Prosody::shared().registerUser(user, "localhost", password));
    }
    // The program at home `home`, set to the suite's servers: append its own arguments.
    static std::vector<std::string> programCommand(const std::filesystem::path& home)
    {
        return {"env",
                "TOV_HOME=" + home.string(),
                std::string(TOV_BINARY_DIR) + "/app/tov",
                "--set",
                "api.url=" + devserver_->apiUrl(),
                "--set",
                "chat.host=localhost",
                "--set",
                "chat.port=" + std::to_string(Prosody::shared().port()),
                "--set",
                "tls.trustedCertificates=" + Prosody::shared().certificate().string()};
    }
    static void TearDownTestSuite()
    {
        VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
        devserver_.reset();
        files_.reset();
    }

    inline static std::unique_ptr<TempDir> files_;
    inline static std::unique_ptr<DevServerProcess> devserver_;
};

} // namespace tov::testing
