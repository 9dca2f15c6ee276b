// Where the chat's received messages go: each one the stream hands over is
// read, answered and stored on the message write queue, a batch a
// transaction, then announced; its delivery receipt follows its insert.
// One the store refuses (a full disk, a read-only folder) is announced all
// the same and kept in memory under the id it was shown with, up to
// kChatMaxUnstored (past that it is shown only, and the program says so
// once); the kept ones are tried again after a message write succeeds,
// after a wait that doubles from 2 s to 60 s while the store refuses, and
// when the transfer centre asks (a login, a close); a try that stores goes
// on at once with the rest, a batch at a time. The screens get a copy of a
// kept one, so that nothing they change is read by a try. A receipt goes on
// the stream its message came by while that one lives; else it is owed to
// the account's next signed-in stream; once a closing stream is sealed
// (its closing tag follows, or its events go), no receipt goes on it any
// more and each is owed instead. A close asks two things of it: settle what
// came, and let go of an account.
//
// A refusal that does not pass within moments (VORTalkIntake.h) stops the
// chat taking messages: the transfer centre makes itself unavailable, so
// that the server keeps what comes next, until a write goes through again
// (the retries above, with a probe write when nothing is kept, and a probe
// at each sign-in). What was taken before is written to the spill file
// (VORTalkSpill.h) where the home can still be written; a message written
// there is kept durably and its delivery receipt goes then. One that cannot
// be written anywhere is held in memory only, and the person is told how
// many. At a sign-out or the end, what is in the file stays there and is
// stored once the store takes writes, in this run or the next; only what
// is held in memory alone is lost.
#pragma once

#include "chat/VORTalkClose.h"
#include "chat/VORTalkIntake.h"
#include "chat/VORTalkSpill.h"
#include "foundation/Object.h"
#include "foundation/StorageTrouble.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov {

class VORTalkData;
class XMLElement;
class XMPPMessage;
class XMPPStream;

// Received messages the store refused that are kept in memory for another try.
inline constexpr std::size_t kChatMaxUnstored = 1000;
// Said once when a refused message can no longer be kept.
inline constexpr const char* kChatUnstoredLostNotice = "存储空间不足，部分消息未能保存";
// Said once while received messages can be kept in memory only: "N" stands
// for how many, which a program's end loses.
inline constexpr const char* kChatMemoryOnlyNotice = "N 条消息无法保存到本机，退出程序后将丢失";

class VORTalkReceivedStore : public fd::Object {
    struct Token {
        explicit Token() = default;
    };

public:
    // What the store asks of the transfer centre, from the write queue.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The chat domain a sender must belong to.
        virtual std::string receivingHost() const = 0;
        // A delivery receipt came from `sender` for a message `owner` sent.
        virtual void receivedDeliveryReceipt(const fd::Ref<XMPPMessage>& message, const std::string& sender,
                                             const std::string& owner) = 0;
        // The signed-in stream and its account, if any: owed receipts go there.
        virtual std::optional<std::pair<fd::Ref<XMPPStream>, std::string>> signedInStream() const = 0;
        // On the main thread: the store refuses writes for a lasting cause,
        // so the chat takes nothing more from the server; and a write went
        // through again after that.
        virtual void storeStopsTaking(fd::StorageTrouble) {}
        virtual void storeTakesAgain() {}
    };

    static fd::Ref<VORTalkReceivedStore> make(fd::Weak<Delegate> delegate);
    VORTalkReceivedStore(Token, fd::Weak<Delegate> delegate);

    // On the main thread, in the order the stream delivered them.
    void arrived(const fd::Ref<XMPPMessage>& message, const fd::Weak<XMPPStream>& stream);
    // Tries the kept messages again, in line with the message writes.
    void storeUnstored();
    // In line with the message writes: a write to the store (the spilled and
    // kept messages, or a probe that leaves nothing), then `then(taking)` on
    // the main thread: whether the chat takes messages now.
    void probe(std::function<void(bool taking)> then);
    // Why the chat takes no messages, while it does not. Any thread.
    std::optional<fd::StorageTrouble> pausedBy() const;
    // Runs `then` on the main thread once every message the streams had
    // handed to the main queue by now is stored or kept, with its receipt
    // written or owed, and the try of the kept ones under way by then has
    // ended. What comes later does not hold it up. On the main thread.
    void whenSettled(std::function<void()> then);
    // The account's owed receipts go on its closing stream, and from here on
    // no receipt goes on that stream: the closing tag follows.
    void seal(const fd::Ref<XMPPStream>& stream, const std::string& account);
    // From here on no receipt goes on the stream, which its owner no longer
    // hears (a send that failed would go unnoticed): each is owed instead,
    // and those owed stay owed. Sealing again changes nothing.
    void seal(const fd::Ref<XMPPStream>& stream);
    // In line with the writes: lets go of the kept messages and owed
    // receipts, which are the signing-out account's (no other is signed in
    // while they come), logs their counts with the close's reason, then runs
    // `then` on the main thread.
    void letGo(VORTalkClose::Reason reason, std::function<void()> then);
    // A receipt the stream dropped, owed to the account's next signed-in stream.
    void owe(const std::string& account, const fd::Ref<XMLElement>& receipt);
    // The owed receipts of the signed-in stream's account, on that stream.
    void sendOwedReceipts();
    // The owed receipts of the account, on its stream unless it is sealed.
    void sendOwedReceipts(const fd::Ref<XMPPStream>& stream, const std::string& account);

    std::vector<fd::Ref<VORTalkData>> unstoredMessages(std::string_view friendId, std::string_view loginId) const;
    std::size_t unstoredUnreadCount(std::string_view friendId, std::string_view loginId) const;
    void markUnstoredRead(std::string_view friendId, std::string_view loginId);
    void markUnstoredRead(std::string_view loginId, const std::vector<std::uint32_t>& talkIds);

    std::string className() const override { return "VORTalkReceivedStore"; }

private:
    fd::Ref<VORTalkReceivedStore> self();
    // A received message on its way to the store or kept after it refused,
    // the delivery receipt it owes once stored (null: none was asked) and
    // the stream it came by. A kept one is read and written only under the
    // lock.
    struct Received {
        fd::Ref<VORTalkData> talk;
        fd::Ref<XMLElement> receipt;
        fd::Weak<XMPPStream> stream;
        // Its key in the spill file, and whether it is written there (its
        // receipt went then).
        std::string spillKey = {};
        bool durable = false;
    };
    // A message stanza as the stream handed it over, and the stream.
    struct Arrival {
        fd::Ref<XMPPMessage> message;
        fd::Weak<XMPPStream> stream;
    };
    // A receipt of a stored message that found no stream of its account.
    struct OwedReceipt {
        std::string account;
        fd::Ref<XMLElement> receipt;
    };
    // On the write queue: answers the stanza's "receipt", passes a delivery
    // receipt on, and reads a chat message (nothing for anything else).
    std::optional<Received> takeIn(const Arrival& arrival);
    // `host`: the chat domain takeIn checked the sender against.
    static std::optional<Received> readChatMessage(const Arrival& arrival, const std::string& friendId,
                                                   const std::string& loginId, const std::string& host);
    // Which of a batch were stored, and why the store refused the others.
    struct StoreOutcome {
        std::vector<bool> stored;
        int code = 0;
        fd::StorageTrouble trouble = fd::StorageTrouble::NotWritable;
    };
    // Stores the messages in one transaction. A message the store refused
    // has an id no other row has by then. On the write queue.
    static StoreOutcome storeReceived(const std::vector<Received>& batch);
    // A write that leaves nothing behind: a row in and out of the messages'
    // table, committed. On the write queue.
    static StoreOutcome probeWrite();
    // On the write queue: tells the intake of a write's outcome, and the
    // delegate what that means.
    void feedIntake(const StoreOutcome& outcome);
    // On the write queue: the kept ones and those only spilled, as the whole
    // spill file; receipts for those now written there.
    void saveSpill();
    // On the write queue: saveSpill() once no arrivals are queued, where
    // what is kept changed (now or in a batch before): the file is written
    // whole, so a burst writes it once, after its last batch.
    void saveSpillAtBurstEnd(bool keptChanged);
    // On the write queue: a batch of those only spilled to the store; false
    // when there are none.
    bool storeSpilledBatch();
    // On the write queue: the spill file is the store's home's; where that
    // changed (another home), what the new one's file holds is read in, and
    // the other file keeps its own. Whether something was read.
    bool followSpillPlace();
    // On the write queue: stores what arrived so far, in batches.
    void storeArrivals();
    // On the write queue: the oldest kept ones, a batch of them, to the store.
    void storeKeptBatch();
    // On the write queue: receipts for those stored, the refused ones kept,
    // and the next try of the kept ones planned. `retriedFrom`: for a try of
    // the kept ones, the kept message each copy in the batch stands for;
    // empty for messages that just came.
    void settle(std::vector<Received> batch, const StoreOutcome& outcome,
                const std::vector<fd::Ref<VORTalkData>>& retriedFrom);
    // On the write queue: `then` once `arrivals` arrivals are settled and `passes` tries of the kept ones ended.
    void whenSettledUpTo(std::uint64_t arrivals, std::uint64_t passes, std::function<void()> then);
    void scheduleRetry();
    // Sends the receipt on the stream it came by while that one lives and
    // is not sealed, else owes it to the account's next signed-in stream.
    void sendReceipt(const Received& received);
    // Under the lock: the owed receipts of the account go on the stream.
    void sendOwedReceiptsLocked(XMPPStream& stream, const std::string& account);
    // Under the lock: a try of the kept ones ended.
    void endKeptPassLocked();

    fd::Weak<Delegate> delegate_;
    mutable std::mutex mutex_;
    // Handed over by the main thread as they came; the write queue reads and
    // stores them a batch at a time. How many were handed over, and how many
    // of those are settled: whenSettled waits for a count, not for quiet.
    std::vector<Arrival> arrivals_;
    std::uint64_t arrivalsHandedOver_ = 0;
    std::uint64_t arrivalsSettled_ = 0;
    std::vector<Received> unstored_;
    // The unread messages past kChatMaxUnstored, shown but not kept, by conversation.
    struct Conversation {
        std::string loginId;
        std::string friendId;
        auto operator<=>(const Conversation&) const = default;
    };
    std::map<Conversation, std::set<std::uint32_t>> shownOnlyUnread_;
    // A try of unstored_ is queued or under way; how many began and ended.
    bool storingUnstored_ = false;
    std::uint64_t keptPassesBegun_ = 0;
    std::uint64_t keptPassesEnded_ = 0;
    // The wait before the next try while the store refuses, and the
    // generation that voids a try planned before a newer one.
    double retryDelay_ = 0;
    std::uint64_t retryPlan_ = 0;
    // A refused message was let go since unstored_ was last empty.
    bool unstoredLostSaid_ = false;
    std::vector<OwedReceipt> owedReceipts_;
    VORTalkIntake intake_;
    // In the spill file but no longer kept for the screens (let go with
    // their account, or read at the start): stored once the store takes writes.
    std::vector<VORTalkSpilled> spilledOnly_;
    // What is kept changed since the spill file was last written: arrivals
    // were still queued then.
    bool spillBehind_ = false;
    std::vector<std::filesystem::path> spillPlaces_;
    // Messages held in memory alone were told since none was.
    bool memoryOnlySaid_ = false;
    // The closing stream that takes no more receipts.
    const XMPPStream* sealed_ = nullptr;
};

} // namespace tov
