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
//   the file (also after a kill mid-send). The row keeps that the file is
//   uploaded: a resend (重发) sends its address and uploads nothing again.
// - PNG bytes upload as "file.png"; characters XML forbids are dropped from
//   what goes on the wire.
// - A received message is stored first, then announced, by the received
//   store (VORTalkReceivedStore.h: batches, what a full disk refuses, owed
//   receipts). A stanza from another domain or without a user part gets no
//   answer and no row; a body or property value over the limits is not
//   stored.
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
// - Sign-out and the program's end close the stream the same way
//   (VORTalkClose.h), before the closing tag storing what came and writing
//   its receipts. Sign-out returns at once and the close goes on behind the
//   screens; a sign-in asked for meanwhile starts when it has ended, unless
//   a sign-out or the end comes after it. The program's end runs the main
//   loop until it has; nothing signs in after it, and no stream outlives it.
// - A signed-in stream goes available only once a write to the store went
//   through; while the store refuses for a lasting cause the stream stays
//   (or goes) unavailable, so that the server keeps the messages sent to
//   the account for when it takes writes again (kVORTalkIntakeNotification).
#pragma once

#include "chat/VORTalkClose.h"
#include "chat/VORTalkReceivedStore.h"
#include "chat/VORTalkWire.h"
#include "foundation/Object.h"
#include "foundation/Subscription.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <cstdint>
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
class XMPPStream;

inline constexpr const char* kChatHostSetting = "chat.host";
inline constexpr const char* kChatPortSetting = "chat.port";
inline constexpr const char* kChatPropertiesNamespaceSetting = "chat.propertiesNamespace";
inline constexpr const char* kChatRequireTLSSetting = "chat.requireTLS";
inline constexpr const char* kChatDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kChatDefaultPort = 5222;
inline constexpr const char* kChatDefaultPropertiesNamespace = "urn:tov:chat:properties";

class VORTalkTransfersCenter : public fd::Object,
                               public XMPPStreamDelegate,
                               public VORTalkReceivedStore::Delegate,
                               public VORTalkClose::Delegate {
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
    // Signed in and available: the server passes the account's messages on.
    bool isAvailable() const;
    // Why the chat takes no messages from the server, while its store refuses them.
    std::optional<fd::StorageTrouble> pausedBy() const;
    // Seconds before the next sign-in attempt after `failures` in a row.
    static double reconnectDelay(std::size_t failures);

    // Reachability, the table, rows still sending become failed, then connect.
    void LoginChatServer(std::string_view loginName, std::string_view password);
    // Drops the current stream and connects with the three values when all
    // are given; while a close is under way, once it has ended unless a
    // sign-out comes first; after the program's end, never.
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

    // ---- the received-message store's questions ----
    std::string receivingHost() const override;
    void receivedDeliveryReceipt(const fd::Ref<XMPPMessage>& message, const std::string& sender,
                                 const std::string& owner) override;
    std::optional<std::pair<fd::Ref<XMPPStream>, std::string>> signedInStream() const override;
    void storeStopsTaking(fd::StorageTrouble trouble) override;
    void storeTakesAgain() override;

    // ---- what the close has done ----
    void closeSendsUnavailableAndPing(const fd::Ref<XMPPStream>& stream, const std::string& pingId) override;
    void closeSettlesStore(std::function<void()> then) override;
    void closeSendsClosingTag(const fd::Ref<XMPPStream>& stream, const std::string& account) override;
    void closeSealsStream(const fd::Ref<XMPPStream>& stream) override;
    void closeDropsStream(const fd::Ref<XMPPStream>& stream) override;
    void closeLetsGo(VORTalkClose::Reason reason, std::function<void()> then) override;
    void closeEnded(const std::optional<VORTalkClose::Credentials>& next) override;

    std::string className() const override { return "VORTalkTransfersCenter"; }

private:
    fd::Ref<VORTalkTransfersCenter> self();
    // The store and the close, made once the centre has its shared owner.
    void makeParts();
    // The program's end (a shutdown hook, on the main thread).
    void closeAtExit();
    // A sign-out or the end hands the close its stream.
    void beginClose(VORTalkClose::Reason reason);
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
    // Marks the row the receipt is for, if any, then posts the receipt notification.
    static void judgeDeliveryReceipt(const DeliveryReceipt& receipt);

    fd::Ref<VORTalkReceivedStore> store_;
    fd::Ref<VORTalkClose> close_;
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
    // The stream said it is available since it signed in, and not unavailable since.
    bool available_ = false;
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
};

} // namespace tov
