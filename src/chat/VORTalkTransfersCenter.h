// The one object that talks to the chat server: logs the user in under
// "<login name>@<chat host>", keeps one stream per connection, sends each
// outgoing message as a chat message stanza (a picture or voice is uploaded
// first and its URL sent), answers incoming messages with receipts, stores
// them and tells the screens by notifications. Every stream event arrives
// on the main queue; sends start there too. A message stanza is only handed
// over there: it is read, answered and stored on the write queue.
//
// Chat host, port and the packet-properties namespace are settings
// ("chat.host", "chat.port", "chat.propertiesNamespace").
//
// Where this centre is stricter than the plain design:
// - A message's row is written at status 1 before anything leaves, and its
//   writes keep their order (one write queue); a resend updates its row; an
//   unknown type fails with status 3.
// - After an upload the file is stored under the URL before the row names
//   it, and the old key is dropped only after, so the row's key always finds
//   the file (also after a kill mid-send).
// - PNG bytes upload as "file.png"; characters XML forbids are dropped from
//   what goes on the wire.
// - A received message is stored first, then announced; its delivery
//   receipt follows its insert. What came while the store was busy is
//   stored in one transaction, so a burst costs a commit per batch, not per
//   message, and nothing of the store runs on the main thread. One the
//   store refuses (a full disk, a read-only folder) is announced all the
//   same and kept in memory under the id it was shown with, up to
//   kChatMaxUnstored (past that it is shown only, and the program says so
//   once); the kept ones are tried again after a message write succeeds,
//   after a wait that doubles from 2 s to 60 s while the store refuses, at
//   the next login, at sign-out and at the program's end; a try that stores
//   goes on at once with the rest, a batch at a time. The screens get a
//   copy of a kept one, so that nothing they change is read by a try. Its
//   receipt goes once it is stored, on the signed-in stream of the same
//   account only (one the stream drops waits for the account's next one).
//   The close lets go of what is still refused and of the receipts still
//   owed, and names their counts in the log. A stanza from another domain
//   or without a user part gets no answer and no row; a body or property
//   value over the limits is not stored.
// - A delivery receipt marks a row only when talkId, sender (friendId),
//   fromSelf and loginId all match, the message was sent (status 5; never
//   one failed or still going) and it is no younger than the receipt: a
//   receipt the server held for us carries the server's stamp, and one made
//   before the message is for an earlier message under the same id (a new
//   install counts its ids from 1 again). Otherwise it posts 0. A receipt
//   that comes while its message's stanza is being written is judged when
//   that send ends.
// - The stream is ready only once it is signed in and bound; "connected" is
//   posted then. A message is marked sent once its stanza was written on a
//   ready stream; before that its send fails (status 3).
// - The setting "chat.requireTLS" (on by default) keeps the login off a
//   stream the server did not secure.
// - A reconnect with the same credentials never replaces a stream that is
//   still negotiating. Only a SASL failure that refuses the credentials
//   stops further attempts until the credentials change; any other lost or
//   failed login is tried again after 2, 5, 10, 30 and 60 s, then every
//   60 s, while the network is reachable, and at once when it comes back.
// - A message of type "error" gets no receipt and no row.
// - A message goes out only on a stream of its own account, with that
//   account as its sender: one whose upload answers after its account signed
//   out fails (重发 at the next sign-in), never goes on the next account's.
// - Sign-out and the program's end close the stream the same way: it goes
//   unavailable, so that the server keeps later messages for the next
//   sign-in, and pings the server; every message that came before the answer
//   is stored and its receipt written, and the receipts still owed go too,
//   before the closing tag. The answer and the close are waited for 5 s each
//   at most. Sign-out returns at once and the close goes on behind the
//   screens; a sign-in asked for meanwhile starts when it has ended. The
//   program's end runs the main loop until it has.
#pragma once

#include "foundation/Object.h"
#include "foundation/Subscription.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class VORTalkData;
class XMPPStream;

inline constexpr const char* kVORTalkConnectNotification = "VORTalkConnectNotification";
inline constexpr const char* kVORTalkNewMenssageNotification = "VORTalkNewMenssageNotification";
inline constexpr const char* kVORTalkReceiptNotification = "VORTalkReceiptNotification";
inline constexpr const char* kVORTalkPresenceNotification = "VORTalkPresenceNotification";

inline constexpr const char* kChatHostSetting = "chat.host";
inline constexpr const char* kChatPortSetting = "chat.port";
inline constexpr const char* kChatPropertiesNamespaceSetting = "chat.propertiesNamespace";
inline constexpr const char* kChatRequireTLSSetting = "chat.requireTLS";
inline constexpr const char* kChatDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kChatDefaultPort = 5222;
inline constexpr const char* kChatDefaultPropertiesNamespace = "urn:tov:chat:properties";
inline constexpr const char* kChatReceiptsNamespace = "urn:xmpp:receipts";
// Larger bodies and property values of received messages are not stored.
inline constexpr std::size_t kChatMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kChatMaxPropertyBytes = 4 * 1024;
// Received messages the store refused that are kept in memory for another try.
inline constexpr std::size_t kChatMaxUnstored = 1000;
// Said once when a refused message can no longer be kept.
inline constexpr const char* kChatUnstoredLostNotice = "存储空间不足，部分消息未能保存";

class VORTalkTransfersCenter : public fd::Object, public XMPPStreamDelegate {
    struct Token {
        explicit Token() = default;
    };

public:
    using Completion = std::function<void(bool success)>;
    using UploadBlock = std::function<void(bool ok, const std::string& url)>;

    static fd::Ref<VORTalkTransfersCenter> shareCenter();
    explicit VORTalkTransfersCenter(Token);
    ~VORTalkTransfersCenter() override;

    // The settings, read when asked.
    static std::string chatHost();
    static std::uint16_t chatPort();
    static std::string propertiesNamespace();
    static bool requireTLS();

    fd::Ref<XMPPStream> xmppStream() const;
    // Messages in flight by talkId; the chat screen shows these live objects.
    fd::Ref<VORTalkData> uploadMsg(std::uint32_t talkId) const;
    std::size_t uploadMsgCount() const;
    std::string userName() const;
    std::string password() const;
    // The host of the last connection, else the setting.
    std::string host() const;
    // A connection attempt started and no disconnect since.
    bool isConnect() const;
    // A sign-out's or the program's end's close of the stream is under way.
    bool isClosing() const;
    // Signed in and bound: messages can go out.
    bool isReady() const;
    // Seconds before the next sign-in attempt after `failures` in a row.
    static double reconnectDelay(std::size_t failures);

    // Reachability, the table, rows still sending become failed, then connect.
    void LoginChatServer(std::string_view loginName, std::string_view password);
    // Drops the current stream and connects with the three values when all
    // are given; while a close is under way, once it has ended.
    void connectToServer(const std::optional<std::string>& jid, const std::optional<std::string>& password,
                         const std::optional<std::string>& host);
    bool connect();
    void setupStream();
    // Sign-out: the close of the stream and its account begins (see above);
    // nothing is signed in from here.
    void disconnect();
    void goOnline();
    void goOffline();

    // The completion runs once on the main thread: true when the stanza was
    // handed to the stream, false on any failure. The row (status 1) is in
    // the table when this returns.
    void sendMessage(const fd::Ref<VORTalkData>& message, Completion complete);
    void sendXmppMessage(const fd::Ref<VORTalkData>& message, Completion complete);
    void uploadData(UploadBlock block, const fd::Ref<VORTalkData>& message);
    void removeTalkDataForTalkID(std::uint32_t talkId);
    // The received messages of the conversation that the store refused so
    // far, oldest first: shown, though not stored yet. Copies, the caller's
    // own. Any thread.
    std::vector<fd::Ref<VORTalkData>> unstoredMessages(std::string_view friendId, std::string_view loginId) const;
    // The conversation's unread received messages that are not in the store:
    // those it refused so far and those past kChatMaxUnstored that were
    // shown only. Any thread.
    std::size_t unstoredUnreadCount(std::string_view friendId, std::string_view loginId) const;
    // Those the user has seen: every one of the conversation, or the ones
    // named. A refused one is stored as read. Call before the write that
    // marks the stored ones read is queued, so that the two agree.
    void markUnstoredRead(std::string_view friendId, std::string_view loginId);
    void markUnstoredRead(std::string_view loginId, const std::vector<std::uint32_t>& talkIds);
    // "<seconds since 1970 x 100000>_<8999..9998>"
    static std::string getRandom();
    // The chat message stanza of a message whose content is final, sent by
    // the message's own account.
    fd::Ref<XMLElement> messageStanza(const VORTalkData& message) const;

    // ---- stream delegate ----
    bool respondsTo(Method method) const override;
    void xmppStreamDidConnect(XMPPStream& sender) override;
    void xmppStreamDidDisconnect(XMPPStream& sender, const std::optional<fd::Error>& error) override;
    void xmppStreamDidAuthenticate(XMPPStream& sender) override;
    void xmppStreamDidNotAuthenticate(XMPPStream& sender, const fd::Ref<XMLElement>& error) override;
    void xmppStreamDidReceiveMessage(XMPPStream& sender, const fd::Ref<XMPPMessage>& message) override;
    void xmppStreamDidFailToSendMessage(XMPPStream& sender, const fd::Ref<XMPPMessage>& message,
                                        const fd::Error& error) override;
    void xmppStreamDidReceivePresence(XMPPStream& sender, const fd::Ref<XMPPPresence>& presence) override;
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const fd::Ref<XMPPIQ>& iq) override;

    std::string className() const override { return "VORTalkTransfersCenter"; }

private:
    fd::Ref<VORTalkTransfersCenter> self();
    // The program's end (a shutdown hook, on the main thread).
    void closeAtExit();
    // The close, in its steps, on the main thread. Each step names the close
    // it belongs to, so that a late time-out or answer of an earlier one does nothing.
    enum class CloseReason { SignOut, ProgramEnd };
    void beginClose(CloseReason reason);
    void closeAfterAnswer(std::uint64_t close);
    void closeAfterStored(std::uint64_t close);
    void finishClose(std::uint64_t close);
    void endClose(std::uint64_t close);
    void closeAfter(double seconds, void (VORTalkTransfersCenter::*step)(std::uint64_t), std::uint64_t close);
    // Runs `then` on the main thread once everything handed over so far is
    // stored or kept and no try of the kept ones is under way.
    void whenStoreSettled(std::function<void()> then);
    // The signed-in stream of the message's account, if any; the stream of a
    // close still takes its account's messages until its closing tag.
    fd::Ref<XMPPStream> streamForAccount(const std::string& account) const;
    void failMessage(const fd::Ref<VORTalkData>& message, const Completion& complete);
    bool isCurrent(const XMPPStream& sender) const;
    // Signs in again unless that is pointless (no credentials, refused, no
    // network, already signed in or negotiating).
    void reconnectIfWanted();
    void scheduleReconnect();
    void networkChanged();
    void continueAfterSave(const fd::Ref<VORTalkData>& message, Completion complete);
    // A delivery receipt: the message it names, who sent it to whom, and the
    // time (seconds since 1970) before which it was made.
    struct DeliveryReceipt {
        std::uint32_t talkId = 0;
        std::string sender;
        std::string owner;
        double madeBefore = 0;
    };
    void receiveDeliveryReceipt(const fd::Ref<XMPPMessage>& message, const std::string& sender,
                                const std::string& owner);
    // Marks the row the receipt is for, if any, then posts the receipt notification.
    static void judgeDeliveryReceipt(const DeliveryReceipt& receipt);
    // A received message on its way to the store or kept after it refused,
    // the delivery receipt it owes once stored (null: none was asked) and
    // the stream it came by. A kept one is read and written only under the
    // lock.
    struct Received {
        fd::Ref<VORTalkData> talk;
        fd::Ref<XMLElement> receipt;
        fd::Weak<XMPPStream> stream;
    };
    // A message stanza as the stream handed it over, and the stream.
    struct Arrival {
        fd::Ref<XMPPMessage> message;
        fd::Weak<XMPPStream> stream;
    };
    // On the write queue: answers the stanza's "receipt", passes a delivery
    // receipt on, and reads a chat message (nothing for anything else).
    std::optional<Received> takeIn(const Arrival& arrival);
    // `host`: the chat domain takeIn checked the sender against.
    std::optional<Received> readChatMessage(const Arrival& arrival, const std::string& friendId,
                                            const std::string& loginId, const std::string& host) const;
    // A receipt of a stored message that found no stream of its account.
    struct OwedReceipt {
        std::string account;
        fd::Ref<XMLElement> receipt;
    };
    // Stores the messages in one transaction; which were stored. A message
    // the store refused has an id no other row has by then. On the write queue.
    static std::vector<bool> storeReceived(const std::vector<Received>& batch);
    // On the write queue: stores what arrived so far, in batches.
    void storeArrivals();
    // Tries the kept messages again, in line with the message writes.
    void storeUnstored();
    // On the write queue: the oldest kept ones, a batch of them, to the store.
    void storeKeptBatch();
    // On the write queue: receipts for those stored, the refused ones kept,
    // and the next try of the kept ones planned. `retriedFrom`: for a try of
    // the kept ones, the kept message each copy in the batch stands for;
    // empty for messages that just came.
    void settle(std::vector<Received> batch, const std::vector<bool>& stored,
                const std::vector<fd::Ref<VORTalkData>>& retriedFrom);
    void scheduleRetry();
    // Sends the receipt on the stream it came by while that one lives, else
    // owes it to the account's next signed-in stream.
    void sendReceipt(const Received& received);
    // The owed receipts of the signed-in stream's account, on that stream.
    void sendOwedReceipts();
    // The owed receipts of the account, on its stream.
    void sendOwedReceipts(const fd::Ref<XMPPStream>& stream, const std::string& account);

    mutable std::mutex mutex_;
    fd::Ref<XMPPStream> xmppStream_;
    std::map<std::uint32_t, fd::Ref<VORTalkData>> uploadMsgs_;
    // Messages in flight whose stanza the stream has taken, and the receipts
    // that came for them before their send ended.
    std::set<std::uint32_t> handedOver_;
    std::multimap<std::uint32_t, DeliveryReceipt> heldReceipts_;
    std::string userName_;
    std::string password_;
    std::string host_;
    bool connect_ = false;
    bool ready_ = false;
    // Credentials were given and no disconnect was asked for since.
    bool wanted_ = false;
    // Failed attempts since the last sign-in; the generation voids waits
    // scheduled before a newer attempt or a disconnect.
    std::size_t failures_ = 0;
    std::uint64_t retryGeneration_ = 0;
    // Reachability as last seen: only its return (down, then up) tries at
    // once; a notice that changes nothing leaves the schedule alone.
    bool networkUp_ = true;
    fd::Subscription networkObserver_;
    // The credentials the server refused; no attempt with them again.
    std::optional<std::pair<std::string, std::string>> refused_;
    // Handed over by the main thread as they came; the write queue reads and
    // stores them a batch at a time.
    std::vector<Arrival> arrivals_;
    std::vector<Received> unstored_;
    // The unread messages past kChatMaxUnstored, shown but not kept, by conversation.
    struct Conversation {
        std::string loginId;
        std::string friendId;
        auto operator<=>(const Conversation&) const = default;
    };
    std::map<Conversation, std::set<std::uint32_t>> shownOnlyUnread_;
    // A try of unstored_ is queued or under way.
    bool storingUnstored_ = false;
    // The wait before the next try while the store refuses, and the
    // generation that voids a try planned before a newer one.
    double retryDelay_ = 0;
    std::uint64_t retryPlan_ = 0;
    // A refused message was let go since unstored_ was last empty.
    bool unstoredLostSaid_ = false;
    std::vector<OwedReceipt> owedReceipts_;
    // The close under way: its stream (null when none was signed in), the
    // account it signs out, how far it got and its ping while it waits for
    // the answer.
    struct Closing {
        enum class Step { Answer, Store, Close, LetGo };
        std::uint64_t id = 0;
        CloseReason reason = CloseReason::SignOut;
        fd::Ref<XMPPStream> stream;
        std::string account;
        Step step = Step::Answer;
        std::string pingId;
    };
    std::optional<Closing> closing_;
    std::uint64_t closings_ = 0;
    // The last sign-in (or drop) asked for while a close ran.
    struct Credentials {
        std::optional<std::string> jid;
        std::optional<std::string> password;
        std::optional<std::string> host;
    };
    std::optional<Credentials> afterClose_;
};

} // namespace tov
