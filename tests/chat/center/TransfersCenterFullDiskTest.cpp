// The transfer centre as user A against prosody while the disk is full: B's
// messages are shown, kept and stored once there is room again, and only
// then does B get their delivery receipts. The disk is the SQLite shim of
// the tests, turned full and back while A is signed in.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/QandelClient.h"
#include "foundation/NotificationCenter.h"
#include "foundation/StorageTrouble.h"
#include "storage/SqlDatabase.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/RefusingDiskVfs.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kFullUserA = "13800000002";
constexpr const char* kFullUserB = "13900000001";
constexpr const char* kFullUserC = "13800000001";
constexpr const char* kFullPassword = "123456";

class TransfersCenterFullDisk : public ChatCenterSuite {
protected:
    static void SetUpTestSuite()
    {
        // Before any connection of the suite opens.
        RefusingDiskVfs::install();
        ChatCenterSuite::SetUpTestSuite();
    }

    void SetUp() override
    {
        ASSERT_TRUE(Prosody::shared().started()) << Prosody::shared().output();
        for (const char* user : {kFullUserA, kFullUserB, kFullUserC})
            ASSERT_TRUE(Prosody::shared().registerUser(user, "localhost", kFullPassword));
        fd::setStorageTroubleHandler([this](fd::StorageTrouble trouble) {
            std::lock_guard lock(mutex_);
            told_.push_back(trouble);
        });
        token_ = fd::NotificationCenter::defaultCenter().addObserver(
            kVORTalkNewMenssageNotification, fd::Value(), [this](const fd::Notification& n) {
                {
                    std::lock_guard lock(mutex_);
                    shown_.push_back(n.object.objectAs<VORTalkData>());
                }
                dispatch::Queue::main()->async([] {});
            });
    }
    void TearDown() override
    {
        disk().allow();
        fd::NotificationCenter::defaultCenter().removeObserver(token_);
        fd::setStorageTroubleHandler(nullptr);
    }

    static RefusingDiskVfs& disk() { return RefusingDiskVfs::install(); }

    // B as a plain stream, A through the centre.
    static void signInBoth(ChatStreamPeer& b)
    {
        ASSERT_TRUE(b.login(std::string(kFullUserB) + "@localhost/phone", Prosody::shared().port()))
            << Prosody::shared().output();
        ASSERT_TRUE(loginChatCentre(kFullUserA, kFullPassword)) << Prosody::shared().output();
    }

    std::vector<fd::Ref<VORTalkData>> shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<fd::StorageTrouble> told()
    {
        std::lock_guard lock(mutex_);
        return told_;
    }

    // B writes to A, asking for a delivery receipt.
    static void write(ChatStreamPeer& b, const std::string& id, const std::string& body)
    {
        b.send("<message type='chat' to='13800000002@localhost' id='" + id + "'><body>" + body +
               "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>刘强</value>"
               "</property></properties><subject>text</subject><request xmlns='urn:xmpp:receipts'/></message>");
    }

    // The ids of the delivery receipts B got so far.
    static std::set<std::string> receiptsAt(ChatStreamPeer& b)
    {
        std::set<std::string> ids;
        for (const auto& m : b.messages())
            if (auto received = m->elementForNameXmlns("received", "urn:xmpp:receipts"))
                ids.insert(received->attributeStringValueForName("id").value_or("?"));
        return ids;
    }

    // Everything A's stream sent before this has reached B.
    static bool bCaughtUpWithA(ChatStreamPeer& b, const std::string& marker)
    {
        auto note = XMLElement::elementWithName("message");
        note->addAttributeWithNameStringValue("type", "chat");
        note->addAttributeWithNameStringValue("to", std::string(kFullUserB) + "@localhost");
        note->addAttributeWithNameStringValue("id", marker);
        VORTalkTransfersCenter::shareCenter()->xmppStream()->sendElement(note);
        return waitUntil([&] {
            for (const auto& m : b.messages())
                if (m->attributeStringValueForName("id") == marker)
                    return true;
            return false;
        });
    }

    // A message from B as A's stream hands it to the centre.
    static void arrive(const std::string& id, const std::string& body)
    {
        auto center = VORTalkTransfersCenter::shareCenter();
        auto message = XMPPMessage::initWithXMLString(
            "<message type='chat' from='" + std::string(kFullUserB) + "@localhost/phone' to='" + kFullUserA +
            "@localhost' id='" + id + "'><body>" + body +
            "</body><properties xmlns='urn:tov:chat:properties'><property><name>cname</name><value>刘强</value>"
            "</property></properties><subject>text</subject><request xmlns='urn:xmpp:receipts'/></message>");
        ASSERT_TRUE(message.ok());
        center->xmppStreamDidReceiveMessage(*center->xmppStream(), *message);
    }

    TestHome home_;
    ChatOnSharedProsody chat_;
    fd::ObserverToken token_ = 0;
    std::mutex mutex_;
    std::vector<fd::Ref<VORTalkData>> shown_;
    std::vector<fd::StorageTrouble> told_;
};

} // namespace

// Two ways the kept messages get their turn: a try after a wait once the
// disk has room (B's next message, held by the server meanwhile, follows
// it), and A's next login. The first refusal pauses the chat: what came by
// then is shown, kept in the file beside the store and receipted; what B
// writes after that the server holds until the store takes a write. Each
// message is stored once in the end, under the id it was shown with.
TEST_F(TransfersCenterFullDisk, AMessageTheStoreRefusesIsShownKeptThenStoredAndReceipted)
{
    ChatStreamPeer b;
    ASSERT_NO_FATAL_FAILURE(signInBoth(b));
    auto center = VORTalkTransfersCenter::shareCenter();

    struct Turn {
        const char* name;
        std::function<void(ChatStreamPeer&)> giveRoom;
    };
    const Turn turns[] = {
        {"the next message", [](ChatStreamPeer& peer) { write(peer, "next", "room again"); }},
        {"the next login", [](ChatStreamPeer&) { ASSERT_TRUE(loginChatCentre(kFullUserA, kFullPassword)); }},
    };
    int round = 0;
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.name);
        ++round;
        const std::size_t before = shown().size();

        disk().refuse(SQLITE_FULL);
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back("full-" + std::to_string(round) + "-" + std::to_string(i));
            write(b, ids.back(), "kept " + ids.back());
        }
        // The store's word reaches the stream on the main thread.
        EXPECT_TRUE(turnMainLoopUntil([&] {
            return shown().size() > before && center->pausedBy() == fd::StorageTrouble::NoSpace &&
                   !center->isAvailable();
        })) << "the server still passes messages on";
        ASSERT_TRUE(b.caughtUp());
        VORTalkData::writeQueue()->sync([] {});
        const std::vector<fd::Ref<VORTalkData>> all = shown();
        const std::vector<fd::Ref<VORTalkData>> kept(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // Shown though not stored, each under an id of its own.
        std::set<std::uint32_t> talkIds;
        std::vector<std::string> keptIds;
        for (const auto& message : kept) {
            ASSERT_TRUE(message);
            ASSERT_TRUE(message->content().starts_with("kept full-")) << message->content();
            keptIds.push_back(message->content().substr(5));
            EXPECT_EQ(message->friendId, kFullUserB);
            talkIds.insert(message->talkId);
            EXPECT_FALSE(chatRowOf(message->talkId)) << "stored on a full disk?";
        }
        EXPECT_EQ(talkIds.size(), kept.size()) << "the screen tells messages apart by id";
        EXPECT_FALSE(talkIds.contains(0u));
        EXPECT_EQ(center->unstoredMessages(kFullUserB, kFullUserA).size(), kept.size());
        // Kept durably in the file: B may take them as delivered.
        ASSERT_TRUE(waitUntil([&] {
            const std::set<std::string> got = receiptsAt(b);
            return std::all_of(keptIds.begin(), keptIds.end(), [&](const std::string& id) { return got.contains(id); });
        })) << "a kept message's receipt waits for the store";

        disk().allow();
        turn.giveRoom(b);
        ASSERT_TRUE(turnMainLoopUntil([&] {
            VORTalkData::writeQueue()->sync([] {});
            return center->unstoredMessages(kFullUserB, kFullUserA).empty() && !center->pausedBy();
        }));
        for (const auto& message : kept) {
            auto row = chatRowOf(message->talkId);
            ASSERT_TRUE(row) << message->content() << " not stored under the id it was shown with";
            EXPECT_EQ(row->content(), message->content());
        }
        // Those the server held come once the chat takes messages again.
        std::vector<std::string> contents;
        for (const std::string& id : ids)
            contents.push_back("kept " + id);
        // B's next message, held by the server too.
        if (round == 1)
            contents.push_back("room again");
        for (const std::string& content : contents)
            EXPECT_TRUE(turnMainLoopUntil([&] {
                VORTalkData::writeQueue()->sync([] {});
                const OrmWhere one("friendId=? and loginId=? and content=?",
                                   {fd::Value(kFullUserB), fd::Value(kFullUserA), fd::Value(content)});
                return VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), one, "", 0, -1).size() == 1;
            })) << content
                << " is not stored once";
        ASSERT_TRUE(waitUntil([&] {
            const std::set<std::string> got = receiptsAt(b);
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return got.contains(id); });
        })) << "every message is receipted";
    }
    // The full disk was said once, however many writes it refused.
    ASSERT_EQ(told().size(), 1u);
    EXPECT_EQ(told()[0], fd::StorageTrouble::NoSpace);
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
}

// A's sign-out tries what the store refused once more: with room again it is
// stored before A's stream closes. What is still refused stays in the file
// beside the store (it was receipted when it went there) and is stored under
// A once the store takes a write, though C signs in next on the same
// program: nothing of it is shown to C, and no receipt of A's goes on C's
// stream.
TEST_F(TransfersCenterFullDisk, SignOutTriesTheKeptOnceMoreThenLetsThemGoWithTheirAccount)
{
    ChatStreamPeer b;
    ASSERT_TRUE(b.login(std::string(kFullUserB) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    auto center = VORTalkTransfersCenter::shareCenter();
    struct Round {
        const char* name;
        bool roomBeforeSignOut;
    };
    for (const Round round : {Round{"room again", true}, Round{"still full", false}}) {
        SCOPED_TRACE(round.name);
        ASSERT_TRUE(loginChatCentre(kFullUserA, kFullPassword)) << Prosody::shared().output();
        const std::size_t shownBefore = shown().size();
        disk().refuse(SQLITE_FULL);
        const std::string id = std::string("out-") + (round.roomBeforeSignOut ? "room" : "full");
        write(b, id, "kept " + id);
        ASSERT_TRUE(turnMainLoopUntil([&] {
            return center->unstoredMessages(kFullUserB, kFullUserA).size() == 1 && shown().size() == shownBefore + 1;
        }));
        const fd::Ref<VORTalkData> kept = shown().back();
        ASSERT_TRUE(waitUntil([&] { return receiptsAt(b).contains(id); })) << "receipted once kept in the file";
        if (round.roomBeforeSignOut)
            disk().allow();
        ASSERT_TRUE(signOutChatCentre());
        EXPECT_TRUE(center->unstoredMessages(kFullUserB, kFullUserA).empty()) << "kept past the sign-out";
        VORTalkData::writeQueue()->sync([] {});
        EXPECT_EQ(static_cast<bool>(chatRowOf(kept->talkId)), round.roomBeforeSignOut);
        disk().allow();
        if (round.roomBeforeSignOut)
            continue;
        // C signs in on the same program with room on the disk again.
        const std::set<std::string> receiptsBefore = receiptsAt(b);
        const std::size_t shownToC = shown().size();
        ASSERT_TRUE(loginChatCentre(kFullUserC, kFullPassword)) << Prosody::shared().output();
        EXPECT_TRUE(center->unstoredMessages(kFullUserB, kFullUserA).empty());
        const OrmWhere one("friendId=? and loginId=? and content=?",
                           {fd::Value(kFullUserB), fd::Value(kFullUserA), fd::Value("kept " + id)});
        EXPECT_TRUE(turnMainLoopUntil([&] {
            VORTalkData::writeQueue()->sync([] {});
            return VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), one, "", 0, -1).size() == 1;
        })) << "A's message left the file but is not A's row";
        EXPECT_EQ(shown().size(), shownToC) << "A's message shown to C";
        // Whatever C's stream sent has reached B by the time B hears from C.
        ASSERT_TRUE(bCaughtUpWithA(b, "caught-up-after-c"));
        EXPECT_EQ(receiptsAt(b), receiptsBefore) << "a receipt of A's went out on C's stream";
        ASSERT_TRUE(signOutChatCentre());
    }
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
}

// While the disk stays full the chat takes nothing more: B's later messages
// are held by the server, not refused one by one, and the store is tried
// after a wait that grows, not with every message. Once there is room they
// all come and are stored.
TEST_F(TransfersCenterFullDisk, TheKeptAreNotTriedAgainWithEveryMessage)
{
    ChatStreamPeer b;
    ASSERT_NO_FATAL_FAILURE(signInBoth(b));
    auto center = VORTalkTransfersCenter::shareCenter();
    disk().refuse(SQLITE_FULL);
    const std::size_t before = disk().refusedWrites();
    write(b, "again-0", "kept again 0");
    ASSERT_TRUE(turnMainLoopUntil(
        [&] { return center->unstoredMessages(kFullUserB, kFullUserA).size() == 1 && !center->isAvailable(); }));
    constexpr int kMessages = 20;
    for (int i = 1; i < kMessages; ++i)
        write(b, "again-" + std::to_string(i), "kept again " + std::to_string(i));
    // The server has handled them all; an answer to A's stream comes after any of them.
    ASSERT_TRUE(b.caughtUp());
    ASSERT_TRUE(bCaughtUpWithA(b, "caught-up-held"));
    VORTalkData::writeQueue()->sync([] {});
    EXPECT_EQ(center->unstoredMessages(kFullUserB, kFullUserA).size(), 1u) << "taken while the store refuses";
    const std::size_t refused = disk().refusedWrites() - before;
    // A try of the kept ones with each message would cost 210 inserts here.
    EXPECT_LE(refused, 3u * kMessages) << "refused writes for " << kMessages << " messages";
    disk().allow();
    const OrmWhere fromB("friendId=? and loginId=? and content like 'kept again %'",
                         {fd::Value(kFullUserB), fd::Value(kFullUserA)});
    EXPECT_TRUE(turnMainLoopUntil(
        [&] {
            VORTalkData::writeQueue()->sync([] {});
            return VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), fromB, "", 0, -1).size() ==
                   static_cast<std::size_t>(kMessages);
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(signOutChatCentre());
}

// A kept message keeps the id it was shown with: a try of the kept ones that
// the full disk ends whole (its transaction rolled back) draws no new id for
// it, and it is stored under that id once there is room.
TEST_F(TransfersCenterFullDisk, AKeptMessageIsStoredUnderTheIdItWasShownWith)
{
    ChatStreamPeer b;
    ASSERT_NO_FATAL_FAILURE(signInBoth(b));
    auto center = VORTalkTransfersCenter::shareCenter();
    auto helper = VORDBHelper::shareDBHelper();

    // Refused by the table alone: its id is drawn in a transaction that lasts.
    ASSERT_TRUE(helper->executeSQL(
        "create trigger refuse before insert on VORTalkData begin select raise(abort, 'refused'); end"));
    const std::size_t before = shown().size();
    write(b, "shown-id", "kept under its id");
    ASSERT_TRUE(turnMainLoopUntil(
        [&] { return shown().size() == before + 1 && center->unstoredMessages(kFullUserB, kFullUserA).size() == 1; }));
    const std::uint32_t shownId = shown().back()->talkId;
    ASSERT_NE(shownId, 0u);
    ASSERT_TRUE(helper->executeSQL("drop trigger refuse"));

    // A try on a full disk: the whole transaction goes.
    disk().refuse(SQLITE_FULL);
    const std::size_t refusedBefore = disk().refusedWrites();
    ASSERT_TRUE(loginChatCentre(kFullUserA, kFullPassword)) << Prosody::shared().output();
    VORTalkData::writeQueue()->sync([] {});
    ASSERT_GT(disk().refusedWrites(), refusedBefore) << "no try met the full disk";
    ASSERT_EQ(center->unstoredMessages(kFullUserB, kFullUserA).size(), 1u);
    EXPECT_EQ(center->unstoredMessages(kFullUserB, kFullUserA).front()->talkId, shownId);

    disk().allow();
    ASSERT_TRUE(loginChatCentre(kFullUserA, kFullPassword)) << Prosody::shared().output();
    ASSERT_TRUE(turnMainLoopUntil([&] {
        VORTalkData::writeQueue()->sync([] {});
        return center->unstoredMessages(kFullUserB, kFullUserA).empty();
    }));
    auto row = chatRowOf(shownId);
    ASSERT_TRUE(row) << "not stored under the id it was shown with";
    EXPECT_EQ(row->content(), "kept under its id");
    ASSERT_TRUE(signOutChatCentre());
}

// A full store's worth of kept messages: each batch the full disk refused
// said so in one line, never with the statements' own or a rollback of a
// transaction that was gone. Once there is room, the first try that stores
// goes on with the rest at once, a batch a transaction: all are in the table
// without another wait, and B gets every receipt.
TEST_F(TransfersCenterFullDisk, OnceThereIsRoomTheFirstTryStoresEveryKeptMessageABatchAtATime)
{
    ChatStreamPeer b;
    ASSERT_NO_FATAL_FAILURE(signInBoth(b));
    auto center = VORTalkTransfersCenter::shareCenter();
    const OrmWhere fromB("friendId=? and loginId=?", {fd::Value(kFullUserB), fd::Value(kFullUserA)});
    const auto storedFromB = [&] {
        VORTalkData::writeQueue()->sync([] {});
        return VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), fromB, "", 0, -1).size();
    };
    const std::size_t storedBefore = storedFromB();
    const std::set<std::string> receiptsBefore = receiptsAt(b);

    LogCapture log;
    disk().refuse(SQLITE_FULL);
    // Handed to the centre as its stream would: the server holds what B
    // sends while the chat is paused.
    for (std::size_t i = 0; i < kChatMaxUnstored; ++i)
        arrive("many-" + std::to_string(i), "kept many " + std::to_string(i));
    ASSERT_TRUE(
        turnMainLoopUntil([&] { return center->unstoredMessages(kFullUserB, kFullUserA).size() == kChatMaxUnstored; },
                          std::chrono::seconds(120)));
    std::size_t refusals = 0;
    for (const std::string& said : log.messages()) {
        if (said.find("received messages (") != std::string::npos) {
            ++refusals;
            // The full disk, in the store's words: not a spent id counter.
            EXPECT_NE(said.find("(database or disk is full)"), std::string::npos) << said;
        }
        EXPECT_EQ(said.find("cannot rollback"), std::string::npos) << said;
        EXPECT_FALSE(said.starts_with("DB Query")) << said;
    }
    EXPECT_GE(refusals, 1u);

    // The transactions from here on, on the writer's connection.
    static std::atomic<int> commits;
    commits = 0;
    VORDBHelper::shareDBHelper()->executeDB([](SqlDatabase* db) {
        sqlite3_commit_hook(
            db->sqliteHandle(),
            [](void*) {
                ++commits;
                return 0;
            },
            nullptr);
    });
    disk().allow();
    arrive("many-room", "room again");
    // The wait for the next try had grown to its longest while the disk was
    // full: a chain that stopped short would leave some kept past this bound.
    EXPECT_TRUE(turnMainLoopUntil(
        [&] {
            VORTalkData::writeQueue()->sync([] {});
            return center->unstoredMessages(kFullUserB, kFullUserA).empty();
        },
        std::chrono::seconds(30)))
        << center->unstoredMessages(kFullUserB, kFullUserA).size() << " still kept";
    VORDBHelper::shareDBHelper()->executeDB(
        [](SqlDatabase* db) { sqlite3_commit_hook(db->sqliteHandle(), nullptr, nullptr); });
    EXPECT_EQ(storedFromB(), storedBefore + kChatMaxUnstored + 1);
    // The store takes 200 received messages a transaction at most.
    EXPECT_GE(commits.load(), static_cast<int>(kChatMaxUnstored / 200)) << "not a batch at a time";
    EXPECT_TRUE(waitUntil([&] { return receiptsAt(b).size() == receiptsBefore.size() + kChatMaxUnstored + 1; }))
        << receiptsAt(b).size() - receiptsBefore.size() << " receipts";
    ASSERT_TRUE(signOutChatCentre());
}
