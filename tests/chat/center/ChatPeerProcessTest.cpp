// The chat as two programs: this test is A, and the same test program run
// again as a child with its own TOV_HOME is B (a second transfer centre) or
// a sender that dies by kill -9 at a step of a send. The child side is the
// ChatPeerChild suite, skipped unless the parent names a role.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/PlayAudio.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "chat/VoiceConversion.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandelClient.h"
#include "dispatch/Shutdown.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "graphics/PngCodec.h"
#include "media/FileAudioDevice.h"
#include "media/WaveFile.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "network/TrustStore.h"
#include "storage/QMFileCache.h"
#include "storage/SqlDatabase.h"
#include "storage/VORDBHelper.h"
#include "support/ChildProcess.h"
#include "support/MainLoopPump.h"
#include "support/RefusingDiskVfs.h"
#include "support/ScopedEnvironment.h"
#include "tools/devserver/DevServerProcess.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <unistd.h>

using namespace tov;
using namespace tov::testing;

namespace chat_peer {

constexpr const char* kSender = "13800000003";
constexpr const char* kReceiver = "13900000004";
constexpr const char* kPeerPassword = "123456";

fd::Ref<VORTalkData> message(std::uint32_t type, std::string content)
{
    return chatOutgoing(type, std::move(content), kSender, kReceiver, "B");
}

std::string voiceAmr()
{
    // 2.5 s of a square wave.
    std::string samples(static_cast<std::size_t>(2.5 * 8000) * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); i += 2)
        samples[i + 1] = static_cast<char>((i / 40) % 2 ? 0x10 : -0x10);
    return *encodeCafToAmr(samples, 1, 16);
}

// A child lets its stream go before the program's queues do.
struct ChildCentreGuard {
    ~ChildCentreGuard()
    {
        VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    }
};

// Network up, the API client registered, logged in through the centre.
bool loginCentre(const std::shared_ptr<net::ManualReachabilitySource>& source, const std::string& user)
{
    net::ReachabilityService::shared()->setSource(source);
    source->setFlags(net::kReachabilityReachable);
    dispatch::drain();
    NetworkUtil::shareUtil()->kReachabilityChange({});
    QandelClient::registeriOSClient(childEnv("TOV_TEST_APP_KEY"), childEnv("TOV_TEST_APP_SECRET"),
                                    childEnv("TOV_TEST_API_URL"));
    return loginChatCentre(user, kPeerPassword);
}

struct PlayedStatuses : PlayAudioDelegate {
    std::vector<int> statuses;
    void PlayStatus(int status) override { statuses.push_back(status); }
};

// B: stores what comes, lists the conversation, plays a voice to the file
// device and reports each step on its output.
void runReceiver()
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    auto home = std::filesystem::path(childEnv("TOV_HOME"));
    ASSERT_TRUE(fd::writeFileAtomically(home / "in.wav", media::writeWave(media::Samples(800))).ok());
    media::AudioDevice::setShared(std::make_shared<media::FileAudioDevice>(home / "in.wav", home / "out.wav"));
    // Announced on the store's queue, read on the main thread.
    std::mutex receivedMutex;
    std::vector<fd::Ref<VORTalkData>> received;
    const auto receivedAt = [&](std::size_t i) {
        std::lock_guard lock(receivedMutex);
        return i < received.size() ? received[i] : nullptr;
    };
    auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kVORTalkNewMenssageNotification, fd::Value(), [&](const fd::Notification& n) {
            if (auto talk = n.object.objectAs<VORTalkData>()) {
                std::lock_guard lock(receivedMutex);
                received.push_back(talk);
            }
            dispatch::Queue::main()->async([] {});
        });
    ASSERT_TRUE(loginCentre(source, kReceiver));
    childSays("READY");
    auto player = std::make_shared<PlayAudio>();
    auto statuses = std::make_shared<PlayedStatuses>();
    player->setDelegate(statuses);
    for (std::size_t seen = 0; seen < 2;) {
        ASSERT_TRUE(turnMainLoopUntil([&] { return receivedAt(seen) != nullptr; }, std::chrono::seconds(30)));
        auto talk = receivedAt(seen++);
        auto row = chatRowOf(talk->talkId);
        ASSERT_TRUE(row);
        // The chat screen writes the list; here the test stands in for it.
        auto entries = VORTalkGroupData::groupTalkData(kReceiver, 0, -1);
        ASSERT_FALSE(entries.empty());
        auto entry = entries.front();
        VORTalkGroupData::updateList(entry, kReceiver);
        childSays("GOT " + std::to_string(row->talkId) + " type " + std::to_string(row->type) + " from " +
                  row->friendId + " list " + std::to_string(VORTalkGroupData::loadList(kReceiver).keys.size()) +
                  " new " + std::to_string(entry->newCount) + " last " + entry->lastMsg);
        if (row->type == VORTalkTypeVoice) {
            std::optional<bool> ready;
            player->play(row->content(), [&](bool ok) { ready = ok; });
            ASSERT_TRUE(turnMainLoopUntil([&] { return ready.has_value(); }));
            ASSERT_TRUE(turnMainLoopUntil([&] { return statuses->statuses.size() >= 2; }));
            childSays("PLAYED " + std::string(*ready ? "ready" : "not ready") + " " +
                      std::to_string(statuses->statuses[0]) + std::to_string(statuses->statuses[1]));
        }
    }
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(signOutChatCentre());
    childSays("DONE");
}

// Counts the messages B's stream has read, on a queue of its own.
struct ArrivalCounter : XMPPStreamDelegate {
    bool respondsTo(Method method) const override { return method == Method::xmppStreamDidReceiveMessage; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>&) override
    {
        {
            std::lock_guard lock(mutex);
            ++messages;
        }
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    int messages = 0;
};

// B quits as the program does (its run loop has returned; the dispatch layer
// ends) as soon as its stream has read the first of A's messages: the
// centre's handling of it waits on the main queue, the others are on their way.
void runQuitter()
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    ASSERT_TRUE(loginCentre(source, kReceiver));
    auto counter = std::make_shared<ArrivalCounter>();
    VORTalkTransfersCenter::shareCenter()->xmppStream()->addDelegate(counter, dispatch::Queue::serial("arrivals"));
    childSays("READY");
    {
        std::unique_lock lock(counter->mutex);
        ASSERT_TRUE(counter->arrived.wait_for(lock, std::chrono::seconds(30), [&] { return counter->messages > 0; }));
    }
    childSays("QUITTING");
    dispatch::shutdown();
    childSays("QUIT");
}

// B signs in again on the same home and holds, stored then or now, every one
// of A's messages once (the parent says how many it sent); it stays signed
// in until the parent has its receipts, then quits as the program does, so
// that the server has every receipt it wrote.
void runReceiverAgain()
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    ASSERT_TRUE(loginCentre(source, kReceiver));
    std::string line;
    std::getline(std::cin, line);
    const int expected = std::atoi(line.c_str());
    const OrmWhere fromA("friendId=? and loginId=?", {fd::Value(kSender), fd::Value(kReceiver)});
    auto held = [&] {
        VORTalkData::writeQueue()->sync([] {});
        return VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), fromA, "", 0, -1);
    };
    turnMainLoopUntil([&] { return static_cast<int>(held().size()) >= expected; }, std::chrono::seconds(30));
    std::set<std::string> different;
    const auto rows = held();
    for (const auto& row : rows)
        different.insert(std::static_pointer_cast<VORTalkData>(row)->content());
    childSays("STORED " + std::to_string(rows.size()) + " DIFFERENT " + std::to_string(different.size()));
    std::getline(std::cin, line);
    dispatch::shutdown();
    childSays("DONE");
}

// B on a full disk keeps A's messages in memory; then the disk has room
// again or stays full (the parent says which), B's stream goes, and B quits
// as the program does.
void runFullDiskQuitter()
{
    // Under every store the child opens.
    RefusingDiskVfs& disk = RefusingDiskVfs::install();
    auto source = std::make_shared<net::ManualReachabilitySource>();
    ASSERT_TRUE(loginCentre(source, kReceiver));
    disk.refuse(SQLITE_FULL);
    childSays("READY");
    std::string line;
    std::getline(std::cin, line);
    auto center = VORTalkTransfersCenter::shareCenter();
    // The first refusal pauses the chat: the server holds what comes after.
    ASSERT_TRUE(turnMainLoopUntil(
        [&] { return !center->unstoredMessages(kSender, kReceiver).empty() && center->pausedBy().has_value(); },
        std::chrono::seconds(30)));
    VORTalkData::writeQueue()->sync([] {});
    childSays("KEPT " + std::to_string(center->unstoredMessages(kSender, kReceiver).size()) + " ");
    std::getline(std::cin, line);
    if (line == "room")
        disk.allow();
    // The end finds no stream signed in.
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    dispatch::shutdown();
    childSays("DONE");
}

// The sender: dies by kill -9 at the step the parent names (0: as soon as
// the send is asked for; 1: its row says sending; 2: the picture is re-keyed
// to its upload; 3 and 4: in the completion, before and after its row says
// sent).
void runDyingSender()
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    ASSERT_TRUE(loginCentre(source, kSender));
    const int step = std::atoi(childEnv("TOV_TEST_CHAT_STEP").c_str());
    auto png = gfx::encodePng(gfx::Bitmap(4, 4));
    ASSERT_TRUE(png.ok());
    auto key = QMFileCache::shareCache()->storeFile(fd::Value::data(*png));
    ASSERT_TRUE(key);
    auto picture = message(VORTalkTypeImage, *key);
    childSays("TALK " + std::to_string(picture->talkId) + " " + *key);
    VORTalkTransfersCenter::shareCenter()->sendMessage(picture, [step](bool) {
        if (step == 4)
            VORTalkData::writeQueue()->sync([] {});
        if (step >= 3)
            ::kill(::getpid(), SIGKILL);
    });
    if (step == 0)
        ::kill(::getpid(), SIGKILL);
    // 1: the row is on disk and the upload under way.
    if (step >= 1) {
        ASSERT_TRUE(chatRowReaches(picture->talkId, VORTalkStatusSending));
    }
    // The stanza goes from the main thread only after the re-key, so a kill
    // that finds the picture under its old key comes before it left.
    const auto dieSaying = [&] {
        childSays(picture->content().starts_with("http") ? "KILLED REKEYED" : "KILLED UPLOADING");
        ::kill(::getpid(), SIGKILL);
    };
    if (step == 1)
        dieSaying();
    // 2: the upload answered and the picture was re-keyed to its URL; the
    // stanza may have left in the same turn of the loop.
    ASSERT_TRUE(turnMainLoopUntil([&] { return picture->content().starts_with("http"); }));
    if (step == 2)
        dieSaying();
    // 3: dies in the completion: the stanza is written, and the row's update
    // to sent, queued just before, may or may not be on disk. 4: it is.
    turnMainLoopUntil([] { return false; });
}

} // namespace chat_peer

using namespace chat_peer;

TEST(ChatPeerChild, Run)
{
    const std::string role = childEnv("TOV_TEST_CHAT_ROLE");
    if (role.empty())
        GTEST_SKIP() << "run as a child by the ChatPeerProcess suite";
    // The parent's server certificate.
    ASSERT_TRUE(net::TrustStore::addCertificates(childEnv("TOV_TEST_CHAT_CERT")));
    ChildCentreGuard guard;
    if (role == "receiver")
        runReceiver();
    else if (role == "quitter")
        runQuitter();
    else if (role == "receiver-again")
        runReceiverAgain();
    else if (role == "sender")
        runDyingSender();
    else if (role == "full-quitter")
        runFullDiskQuitter();
}

namespace chat_peer {

class ChatPeerProcess : public ChatCenterSuite {
protected:
    void SetUp() override
    {
        if (!childEnv("TOV_TEST_CHAT_ROLE").empty())
            GTEST_SKIP() << "a child runs only its own side";
        ASSERT_TRUE(devserver_) << "the devserver did not start";
        ASSERT_TRUE(Prosody::shared().started()) << Prosody::shared().output();
        for (const char* user : {kSender, kReceiver})
            ASSERT_TRUE(Prosody::shared().registerUser(user, "localhost", kPeerPassword));
        env_.set("TOV_CHAT_HOST", "localhost");
        env_.set("TOV_CHAT_PORT", std::to_string(Prosody::shared().port()));
        env_.set("TOV_TEST_APP_KEY", devserver_->appKey());
        env_.set("TOV_TEST_APP_SECRET", devserver_->appSecret());
        env_.set("TOV_TEST_API_URL", devserver_->apiUrl());
        env_.set("TOV_TEST_CHAT_CERT", Prosody::shared().certificate().string());
        previous_ = net::ReachabilityService::shared()->setSource(source_);
    }
    void TearDown() override
    {
        if (previous_)
            net::ReachabilityService::shared()->setSource(previous_);
    }

    // This program again, running only the child suite, with the role. The
    // child's variables go to the child alone: this program's own write
    // queue reads TOV_HOME whenever it opens the store.
    std::unique_ptr<ChildProcess> startChild(const std::string& role, const std::filesystem::path& home, int step = 0)
    {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        return ChildProcess::start({"env", "TOV_TEST_CHAT_ROLE=" + role, "TOV_TEST_CHAT_STEP=" + std::to_string(step),
                                    "TOV_HOME=" + home.string(), self, "--gtest_filter=ChatPeerChild.Run"});
    }

    TestHome home_;
    ScopedEnvironment env_;
    std::shared_ptr<net::ManualReachabilitySource> source_ = std::make_shared<net::ManualReachabilitySource>();
    std::shared_ptr<net::ReachabilitySource> previous_;
};

TEST_F(ChatPeerProcess, BInItsOwnProgramStoresListsAndPlays)
{
    TempDir homeB;
    auto b = startChild("receiver", homeB.path());
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->waitForOutput("READY", std::chrono::seconds(30))) << b->output();
    ASSERT_TRUE(loginCentre(source_, kSender));
    std::vector<fd::Value> receipts;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kVORTalkReceiptNotification, fd::Value(), [&](const fd::Notification& n) {
            // Posted on the write queue; counted on the main thread.
            dispatch::Queue::main()->async([&receipts, object = n.object] { receipts.push_back(object); });
        });

    auto text = message(VORTalkTypeText, "hello from A");
    std::optional<bool> sent;
    VORTalkTransfersCenter::shareCenter()->sendMessage(text, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(runMainLoopUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    ASSERT_TRUE(b->waitForOutput("GOT ", std::chrono::seconds(20))) << b->output();
    ASSERT_TRUE(turnMainLoopUntil([&] { return receipts.size() == 1; })) << b->output();
    EXPECT_EQ(receipts[0].unsignedLongLongValue(), text->talkId);
    EXPECT_TRUE(chatRowReaches(text->talkId, VORTalkStatusSent));
    EXPECT_EQ(chatRowOf(text->talkId)->receipts, 1u);

    const std::string amr = voiceAmr();
    auto key = QMFileCache::shareCache()->storeFile(fd::Value::data(amr));
    ASSERT_TRUE(key);
    auto voice = message(VORTalkTypeVoice, *key);
    voice->soundTime = 2;
    sent.reset();
    VORTalkTransfersCenter::shareCenter()->sendMessage(voice, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(runMainLoopUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    ASSERT_TRUE(b->waitForOutput("DONE", std::chrono::seconds(30))) << b->output();
    ASSERT_TRUE(turnMainLoopUntil([&] { return receipts.size() == 2; })) << b->output();
    EXPECT_EQ(b->wait(), 0) << b->output();
    fd::NotificationCenter::defaultCenter().removeObserver(token);

    // B stored both under its own ids, listed one conversation, and played the voice.
    const std::string out = b->output();
    EXPECT_NE(out.find("type 0 from " + std::string(kSender) + " list 1 new 1 last hello from A"), std::string::npos)
        << out;
    EXPECT_NE(out.find("type 2 from " + std::string(kSender) + " list 1 new 2 last [语音]"), std::string::npos) << out;
    EXPECT_NE(out.find("PLAYED ready 01"), std::string::npos) << out;
    auto played = media::readWave(*fd::readFile(homeB.path() / "out.wav"));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->data, decodeAmrToWave(amr)->substr(48));
    // A's own list from its rows.
    auto entries = VORTalkGroupData::groupTalkData(kSender, 0, -1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->lastMsg, "[语音]");
    EXPECT_EQ(entries[0]->newCount, 0u);
    ASSERT_TRUE(signOutChatCentre());
}

// Messages that reach B while it quits are stored before its stream closes,
// and told delivered; those that reach the server after B said it goes wait
// there for B's next sign-in. None is lost, none is stored twice.
TEST_F(ChatPeerProcess, MessagesArrivingWhileBQuitsAreStoredThenOrAtItsNextSignIn)
{
    TempDir homeB;
    auto b = startChild("quitter", homeB.path());
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->waitForOutput("READY", std::chrono::seconds(30))) << b->output();
    ASSERT_TRUE(loginCentre(source_, kSender));
    std::set<std::uint64_t> delivered;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kVORTalkReceiptNotification, fd::Value(), [&](const fd::Notification& n) {
            // Posted on the write queue; 0 marks no row.
            const std::uint64_t talkId = n.object.unsignedLongLongValue();
            dispatch::Queue::main()->async([&delivered, talkId] {
                if (talkId != 0)
                    delivered.insert(talkId);
            });
        });

    constexpr int kCount = 20;
    std::vector<fd::Ref<VORTalkData>> sent;
    int done = 0;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back(message(VORTalkTypeText, "while you quit " + std::to_string(i)));
        VORTalkTransfersCenter::shareCenter()->sendMessage(sent.back(), [&](bool ok) {
            EXPECT_TRUE(ok);
            ++done;
        });
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return done == kCount; }));
    ASSERT_TRUE(b->waitForOutput("QUIT\n", std::chrono::seconds(30))) << b->output();
    EXPECT_EQ(b->wait(), 0) << b->output();

    auto again = startChild("receiver-again", homeB.path());
    ASSERT_TRUE(again);
    again->write(std::to_string(sent.size()) + "\n");
    ASSERT_TRUE(again->waitForOutput("STORED ", std::chrono::seconds(60))) << again->output();
    const std::string all = std::to_string(sent.size());
    EXPECT_NE(again->output().find("STORED " + all + " DIFFERENT " + all), std::string::npos)
        << b->output() << again->output();
    // Every one told delivered to A ("已送达"), by B's first program or its second.
    EXPECT_TRUE(turnMainLoopUntil([&] { return delivered.size() == sent.size(); }))
        << delivered.size() << " of " << sent.size();
    VORTalkData::writeQueue()->sync([] {});
    for (const auto& talk : sent) {
        auto row = chatRowOf(talk->talkId);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->receipts, 1u) << talk->content();
    }
    again->write("end\n");
    EXPECT_TRUE(again->waitForOutput("DONE", std::chrono::seconds(30))) << again->output();
    EXPECT_EQ(again->wait(), 0) << again->output();
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(signOutChatCentre());
}

// B's program ends, signed out of the chat, while its store refuses A's
// messages: those it took are tried once more and stored when the disk has
// room again; when it has none they stay in the file beside the store, named
// with their count in the log, and none is lost. The server holds the rest.
TEST_F(ChatPeerProcess, AnEndTriesTheKeptOnceMoreSignedInOrNot)
{
    for (const std::string disk : {"room", "full"}) {
        SCOPED_TRACE(disk);
        TempDir homeB;
        auto b = startChild("full-quitter", homeB.path());
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->waitForOutput("READY", std::chrono::seconds(30))) << b->output();
        ASSERT_TRUE(loginCentre(source_, kSender));
        constexpr int kCount = 3;
        int done = 0;
        for (int i = 0; i < kCount; ++i)
            VORTalkTransfersCenter::shareCenter()->sendMessage(message(VORTalkTypeText, disk + " " + std::to_string(i)),
                                                               [&](bool ok) {
                                                                   EXPECT_TRUE(ok);
                                                                   ++done;
                                                               });
        ASSERT_TRUE(runMainLoopUntil([&] { return done == kCount; }));
        b->write(std::to_string(kCount) + "\n");
        ASSERT_TRUE(b->waitForOutput("KEPT", std::chrono::seconds(30))) << b->output();
        const std::string said = b->output();
        const int kept = std::atoi(said.c_str() + said.find("KEPT ") + 5);
        ASSERT_GE(kept, 1) << said;
        b->write(disk + "\n");
        ASSERT_TRUE(b->waitForOutput("DONE", std::chrono::seconds(30))) << b->output();
        EXPECT_EQ(b->wait(), 0) << b->output();
        ASSERT_TRUE(signOutChatCentre());

        // B's store, read as it was left. What came while the pause reached
        // the server was taken too, so the log's count may be the larger.
        auto store = SqlDatabase::databaseWithPath((homeB.path() / "Documents" / "db" / "Orm.db").string());
        ASSERT_TRUE(store->open());
        const int rows = store->intForQuery("select count(*) from VORTalkData where friendId=?", {fd::Value(kSender)});
        store->close();
        const std::string log = b->output();
        std::smatch named;
        const bool spilled = std::regex_search(
            log, named, std::regex("([0-9]+) received messages the store refused stay in the kept messages' file"));
        EXPECT_EQ(spilled, disk == "full") << log;
        if (spilled) {
            EXPECT_GE(std::stoi(named[1].str()), kept) << log;
        }
        if (disk == "room") {
            EXPECT_GE(rows, kept) << log;
        } else {
            EXPECT_EQ(rows, 0) << log;
        }
        EXPECT_EQ(log.find("received messages the store refused are lost"), std::string::npos) << log;
        EXPECT_EQ(std::filesystem::exists(homeB.path() / "Documents" / "db" / "chat-unstored.plist"), disk == "full");

        // None lost: B's next program has every one, from its store, the file or the server.
        auto again = startChild("receiver-again", homeB.path());
        ASSERT_TRUE(again);
        again->write(std::to_string(kCount) + "\n");
        ASSERT_TRUE(again->waitForOutput("STORED ", std::chrono::seconds(60))) << again->output();
        const std::string all = std::to_string(kCount);
        EXPECT_NE(again->output().find("STORED " + all + " DIFFERENT " + all), std::string::npos) << again->output();
        again->write("end\n");
        EXPECT_TRUE(again->waitForOutput("DONE", std::chrono::seconds(30))) << again->output();
        EXPECT_EQ(again->wait(), 0) << again->output();
    }
}

// Whether a message went is the server's to say: B, signed in as a plain
// stream, gets what the server took from the dying sender. A message the
// server never got says failed after the next login; one it got may say sent,
// or failed when the kill came before its row said sent.
TEST_F(ChatPeerProcess, KillNineAtEachSendStepLosesNothing)
{
    ChatStreamPeer b;
    ASSERT_TRUE(b.login(std::string(kReceiver) + "@localhost/judge", Prosody::shared().port(), kPeerPassword))
        << Prosody::shared().output();
    for (int step : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("step " + std::to_string(step));
        TempDir homeA;
        auto child = startChild("sender", homeA.path(), step);
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->waitForOutput("TALK ", std::chrono::seconds(30))) << child->output();
        child->wait();
        const std::string out = child->output();
        std::uint32_t talkId = 0;
        char key[256] = {};
        ASSERT_EQ(std::sscanf(out.c_str() + out.find("TALK "), "TALK %u %255s", &talkId, key), 2) << out;
        // The dead sender's session is over at the server, and B has all the server passed on.
        ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kSender); })) << Prosody::shared().output();
        ASSERT_TRUE(b.caughtUp());

        // The next login on the same home.
        ScopedEnvironment home;
        home.set("TOV_HOME", homeA.path().string());
        ASSERT_TRUE(loginCentre(source_, kSender));
        auto row = chatRowOf(talkId);
        ASSERT_TRUE(row) << out;
        bool arrived = false;
        for (const auto& got : b.messages()) {
            auto body = got->elementForName("body");
            arrived = arrived || (body && body->stringValue() == row->content());
        }
        // Before the re-key the stanza has not left.
        if (step == 0 || out.find("KILLED UPLOADING") != std::string::npos) {
            EXPECT_FALSE(arrived) << row->content();
        }
        if (step == 4) {
            EXPECT_EQ(row->status, VORTalkStatusSent);
        }
        if (row->status == VORTalkStatusSent) {
            EXPECT_EQ(row->content().substr(0, 4), "http") << "a sent picture names its upload";
        }
        if (arrived) {
            EXPECT_TRUE(row->status == VORTalkStatusSent || row->status == VORTalkStatusFailed) << row->status;
        } else {
            EXPECT_EQ(row->status, VORTalkStatusFailed) << "a message the server never got says " << row->status;
        }
        EXPECT_TRUE(QMFileCache::shareCache()->fileCached(row->content())) << row->content();
        ASSERT_TRUE(signOutChatCentre());
    }
}

// A new install numbers its messages from 1 again. The delivery receipts the
// server holds for the old store's messages come at the first sign-in, while
// the new install's first messages go out under the same ids: they mark none
// of them, and B's receipts for the new messages still do.
TEST_F(ChatPeerProcess, ReceiptsWaitingForAnOldStoreMarkNothingInANewOne)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    TempDir homeA, homeB;
    ScopedEnvironment store;
    store.set("TOV_HOME", homeA.path().string());
    ASSERT_TRUE(loginCentre(source_, kSender));
    std::vector<fd::Ref<VORTalkData>> old;
    for (int i = 0; i < 3; ++i) {
        old.push_back(message(VORTalkTypeText, "old " + std::to_string(i)));
        std::optional<bool> sent;
        center->sendMessage(old.back(), [&](bool ok) { sent = ok; });
        ASSERT_TRUE(runMainLoopUntil([&] { return sent.has_value(); }));
        ASSERT_EQ(sent, true);
    }
    ASSERT_TRUE(signOutChatCentre());
    ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kSender); })) << Prosody::shared().output();

    // B stores them and answers while A is away: the server keeps its receipts for A.
    auto b = startChild("receiver-again", homeB.path());
    ASSERT_TRUE(b);
    b->write("3\n");
    ASSERT_TRUE(b->waitForOutput("STORED 3 DIFFERENT 3", std::chrono::seconds(60))) << b->output();
    b->write("end\n");
    ASSERT_TRUE(b->waitForOutput("DONE", std::chrono::seconds(30))) << b->output();
    ASSERT_EQ(b->wait(), 0) << b->output();
    ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kReceiver); })) << Prosody::shared().output();

    // A new install: the same home, emptied, once the store has let go of its files.
    VORTalkData::writeQueue()->sync([] {});
    store.set("TOV_HOME", home_.path().string());
    VORDBHelper::shareDBHelper();
    QMFileCache::shareCache();
    for (const auto& entry : std::filesystem::directory_iterator(homeA.path()))
        (void)fd::removeItem(entry.path()); // once the saves queued into it are written
    store.set("TOV_HOME", homeA.path().string());
    // A stamp counts whole seconds: the new messages come in a later second than the receipts.
    const double receiptsMade = std::floor(fd::Date::now().secondsSince1970);
    ASSERT_TRUE(waitUntil([&] { return fd::Date::now().secondsSince1970 >= receiptsMade + 1; }));

    std::vector<std::uint64_t> receipts;
    auto onReceipt = fd::NotificationCenter::defaultCenter().subscribe(
        kVORTalkReceiptNotification, fd::Value(), [&](const fd::Notification& n) {
            const std::uint64_t talkId = n.object.unsignedLongLongValue();
            dispatch::Queue::main()->async([&receipts, talkId] { receipts.push_back(talkId); });
        });
    // Its first message fails: no network yet.
    source_->setFlags(0);
    dispatch::drain();
    NetworkUtil::shareUtil()->kReachabilityChange({});
    auto failed = message(VORTalkTypeText, "new failed");
    std::optional<bool> failedSent;
    center->sendMessage(failed, [&](bool ok) { failedSent = ok; });
    ASSERT_TRUE(runMainLoopUntil([&] { return failedSent.has_value(); }));
    EXPECT_EQ(failedSent, false);
    // The next two go out as soon as it is signed in, while the held receipts come.
    std::vector<fd::Ref<VORTalkData>> fresh;
    int sentCount = 0;
    auto onConnect = fd::NotificationCenter::defaultCenter().subscribe(
        kVORTalkConnectNotification, fd::Value(), [&](const fd::Notification& n) {
            if (!n.object.boolValue() || !fresh.empty())
                return;
            for (int i = 0; i < 2; ++i) {
                fresh.push_back(message(VORTalkTypeText, "new " + std::to_string(i)));
                center->sendMessage(fresh.back(), [&](bool ok) {
                    EXPECT_TRUE(ok);
                    ++sentCount;
                });
            }
        });
    ASSERT_TRUE(loginCentre(source_, kSender));
    ASSERT_TRUE(runMainLoopUntil([&] { return sentCount == 2; }));
    ASSERT_EQ(fresh.size(), 2u);
    // The same ids as the old store's.
    EXPECT_EQ(failed->talkId, old[0]->talkId);
    EXPECT_EQ(fresh[0]->talkId, old[1]->talkId);
    EXPECT_EQ(fresh[1]->talkId, old[2]->talkId);
    ASSERT_TRUE(turnMainLoopUntil([&] { return receipts.size() == old.size(); })) << receipts.size();
    EXPECT_EQ(receipts, std::vector<std::uint64_t>(old.size(), 0)) << "a receipt for the old store marked a row";
    VORTalkData::writeQueue()->sync([] {});
    EXPECT_EQ(chatRowOf(failed->talkId)->status, VORTalkStatusFailed);
    for (const auto& talk : {failed, fresh[0], fresh[1]})
        EXPECT_EQ(chatRowOf(talk->talkId)->receipts, 0u) << talk->content();

    // B comes back and answers the new messages at once.
    auto again = startChild("receiver-again", homeB.path());
    ASSERT_TRUE(again);
    again->write("5\n");
    ASSERT_TRUE(again->waitForOutput("STORED 5 DIFFERENT 5", std::chrono::seconds(60))) << again->output();
    ASSERT_TRUE(turnMainLoopUntil([&] { return receipts.size() == old.size() + fresh.size(); })) << receipts.size();
    EXPECT_EQ(std::set<std::uint64_t>(receipts.begin() + static_cast<std::ptrdiff_t>(old.size()), receipts.end()),
              (std::set<std::uint64_t>{fresh[0]->talkId, fresh[1]->talkId}));
    VORTalkData::writeQueue()->sync([] {});
    EXPECT_EQ(chatRowOf(failed->talkId)->receipts, 0u);
    for (const auto& talk : fresh)
        EXPECT_EQ(chatRowOf(talk->talkId)->receipts, 1u) << talk->content();
    again->write("end\n");
    EXPECT_TRUE(again->waitForOutput("DONE", std::chrono::seconds(30))) << again->output();
    EXPECT_EQ(again->wait(), 0) << again->output();
    ASSERT_TRUE(signOutChatCentre());
}

} // namespace chat_peer
