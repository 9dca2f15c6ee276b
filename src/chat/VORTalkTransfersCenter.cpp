// The chat transfer centre: login, connection, sending and receiving.
#include "chat/VORTalkTransfersCenter.h"

#include "chat/NSXMLProperty.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkPresence.h"
#include "core/api/NetworkUtil.h"
#include "core/api/RequestParam.h"
#include "core/api/UserService.h"
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/Once.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Shutdown.h"
#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "security/Random.h"
#include "storage/QMFileCache.h"
#include "storage/VORDBHelper.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/xml/XMLElement.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace tov {

namespace {

constexpr double kChatConnectTimeout = 20;
// How long a stanza may wait for its write before its message fails.
constexpr double kChatWriteTimeout = 60;
constexpr const char* kSaslNamespace = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr const char* kPingNamespace = "urn:xmpp:ping";
constexpr const char* kDelayNamespace = "urn:xmpp:delay";
// Receipts held for messages whose write is not yet confirmed; past this many
// one is judged at once (its message then still says sending).
constexpr std::size_t kChatMaxHeldReceipts = 256;

void postConnect(bool connected)
{
    fd::NotificationCenter::defaultCenter().post(kVORTalkConnectNotification, fd::Value(connected));
}

// The text without what XML 1.0 forbids. After the repair the text is
// well-formed UTF-8, so the forbidden characters are the control bytes and
// the encodings of U+FFFE and U+FFFF.
std::string xmlClean(std::string_view text)
{
    const std::string repaired = fd::text::repairUtf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        auto byte = static_cast<unsigned char>(repaired[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            continue;
        if (byte == 0xEF && i + 2 < repaired.size() && repaired[i + 1] == '\xBF' &&
            (repaired[i + 2] == '\xBE' || repaired[i + 2] == '\xBF')) {
            i += 2;
            continue;
        }
        out += repaired[i];
    }
    return out;
}

// A SASL failure that says the credentials themselves are wrong; any other
// failed login (a refused bind or session, an aborted or temporary failure)
// may pass with the next attempt.
bool refusesCredentials(const fd::Ref<XMLElement>& error)
{
    if (!error || error->name() != "failure" || error->xmlns() != kSaslNamespace)
        return false;
    for (const char* condition : {"not-authorized", "credentials-expired", "account-disabled"})
        if (error->elementForName(condition))
            return true;
    return false;
}

bool isPng(const std::string& path)
{
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    auto contents = fd::readFile(path);
    return contents && std::string_view(*contents).starts_with(kSignature);
}

// Runs the main loop, through which the stream's delegate calls come, until
// `done` holds or the deadline passes.
void runMainLoopUntil(const std::function<bool()>& done, double deadline)
{
    const fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::main();
    while (!done() && dispatch::Clock::now() < deadline)
        loop->runMode(dispatch::kDefaultMode, deadline, dispatch::ReturnAfter::Source);
}

// The end of the time a delay stamp names ("2024-05-01T08:30:00Z",
// "2024-05-01T16:30:00.250+08:00"), in seconds since 1970: the stamp counts
// whole seconds or a finer unit, and the event came before that unit ended.
std::optional<double> stampEnd(std::string_view stamp)
{
    constexpr std::size_t kDateTimeLength = 19;
    if (stamp.size() <= kDateTimeLength)
        return std::nullopt;
    std::optional<fd::Date> base =
        fd::parseDate(stamp.substr(0, kDateTimeLength), "yyyy-MM-dd'T'HH:mm:ss", fd::kUtcTimeZone);
    if (!base)
        return std::nullopt;
    std::string_view rest = stamp.substr(kDateTimeLength);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    double unit = 1;
    double fraction = 0;
    if (rest.starts_with('.')) {
        std::size_t digits = 1;
        for (; digits < rest.size() && isDigit(rest[digits]); ++digits) {
            unit /= 10;
            fraction += (rest[digits] - '0') * unit;
        }
        if (digits == 1)
            return std::nullopt;
        rest.remove_prefix(digits);
    }
    double offset = 0;
    if (rest != "Z") {
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' ||
            !std::all_of(rest.begin() + 1, rest.begin() + 3, isDigit) ||
            !std::all_of(rest.begin() + 4, rest.end(), isDigit))
            return std::nullopt;
        const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
        const int minutes = (rest[4] - '0') * 10 + (rest[5] - '0');
        offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    return base->secondsSince1970 + fraction + unit - offset;
}

// The time before which a receipt was made: a receipt the server held names
// it in its delay stamp; one that came straight from the peer is new. An
// unreadable stamp proves nothing, so its receipt counts as older than any
// message.
double receiptMadeBefore(const XMPPMessage& message)
{
    fd::Ref<XMLElement> delay = message.elementForNameXmlns("delay", kDelayNamespace);
    if (!delay)
        return std::numeric_limits<double>::infinity();
    std::optional<std::string> stamp = delay->attributeStringValueForName("stamp");
    std::optional<double> end = stamp ? stampEnd(*stamp) : std::nullopt;
    return end.value_or(-std::numeric_limits<double>::infinity());
}

// A talkId in decimal, else 0 (which no row has).
std::uint32_t talkIdOf(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 10)
        return 0;
    std::uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

// The user part of an address: the account it names.
std::string accountOf(std::string_view jid)
{
    return std::string(jid.substr(0, jid.find('@')));
}

} // namespace

fd::Ref<VORTalkTransfersCenter> VORTalkTransfersCenter::shareCenter()
{
    static dispatch::OnceFlag once;
    static fd::Ref<VORTalkTransfersCenter> shared;
    dispatch::once(once, [] {
        shared = fd::make<VORTalkTransfersCenter>(Token{});
        shared->makeParts();
        // The stream's end syncs on its socket queue: it must go while queues still run.
        dispatch::atShutdown([] { shared->closeAtExit(); });
    });
    return shared;
}

VORTalkTransfersCenter::VORTalkTransfersCenter(Token) {}

void VORTalkTransfersCenter::makeParts()
{
    store_ = VORTalkReceivedStore::make(self());
    close_ = VORTalkClose::make(self());
}

VORTalkTransfersCenter::~VORTalkTransfersCenter() = default;

std::string VORTalkTransfersCenter::chatHost()
{
    return fd::Settings::shared().string(kChatHostSetting, kChatDefaultHost);
}

std::uint16_t VORTalkTransfersCenter::chatPort()
{
    std::int64_t port = fd::Settings::shared().integer(kChatPortSetting, kChatDefaultPort);
    return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : kChatDefaultPort;
}

std::string VORTalkTransfersCenter::propertiesNamespace()
{
    return fd::Settings::shared().string(kChatPropertiesNamespaceSetting, kChatDefaultPropertiesNamespace);
}

bool VORTalkTransfersCenter::requireTLS()
{
    return fd::Settings::shared().boolean(kChatRequireTLSSetting, true);
}

double VORTalkTransfersCenter::reconnectDelay(std::size_t failures)
{
    static constexpr double kWaits[] = {2, 5, 10, 30, 60};
    return kWaits[std::min(failures, std::size(kWaits) - 1)];
}

fd::Ref<VORTalkTransfersCenter> VORTalkTransfersCenter::self()
{
    return std::static_pointer_cast<VORTalkTransfersCenter>(shared_from_this());
}

fd::Ref<XMPPStream> VORTalkTransfersCenter::xmppStream() const
{
    std::lock_guard lock(mutex_);
    return xmppStream_;
}

fd::Ref<VORTalkData> VORTalkTransfersCenter::uploadMsg(std::uint32_t talkId) const
{
    std::lock_guard lock(mutex_);
    auto found = uploadMsgs_.find(talkId);
    return found == uploadMsgs_.end() ? nullptr : found->second;
}

std::size_t VORTalkTransfersCenter::uploadMsgCount() const
{
    std::lock_guard lock(mutex_);
    return uploadMsgs_.size();
}

std::string VORTalkTransfersCenter::userName() const
{
    std::lock_guard lock(mutex_);
    return userName_;
}

std::string VORTalkTransfersCenter::password() const
{
    std::lock_guard lock(mutex_);
    return password_;
}

std::string VORTalkTransfersCenter::host() const
{
    {
        std::lock_guard lock(mutex_);
        if (!host_.empty())
            return host_;
    }
    return chatHost();
}

bool VORTalkTransfersCenter::isConnect() const
{
    std::lock_guard lock(mutex_);
    return connect_;
}

bool VORTalkTransfersCenter::isReady() const
{
    std::lock_guard lock(mutex_);
    return ready_;
}

bool VORTalkTransfersCenter::isClosing() const
{
    return close_->isRunning();
}

bool VORTalkTransfersCenter::isCurrent(const XMPPStream& sender) const
{
    std::lock_guard lock(mutex_);
    return xmppStream_.get() == &sender;
}

// ---- login and connection ----

void VORTalkTransfersCenter::LoginChatServer(std::string_view loginName, std::string_view password)
{
    NetworkUtil::shareUtil()->startNotification();
    auto helper = VORDBHelper::shareDBHelper();
    const fd::Class& cls = VORTalkData::staticClass();
    // In line with the message writes, so no write still queued is overtaken.
    VORTalkData::writeQueue()->sync([&] {
        // Made when missing; a table of an earlier version gains what it lacks (columns, indexes).
        helper->createTableWithModelClass(cls);
        helper->updateToDB(cls, "status=?", OrmWhere("status=?", {fd::Value(3), fd::Value(1)}));
    });
    store_->storeUnstored();
    const std::string host = chatHost();
    connectToServer(std::string(loginName) + "@" + host, std::string(password), host);
}

void VORTalkTransfersCenter::connectToServer(const std::optional<std::string>& jid,
                                             const std::optional<std::string>& password,
                                             const std::optional<std::string>& host)
{
    // The account signing out keeps its stream until the close has ended;
    // after the program's end nothing connects.
    if (close_->park(VORTalkClose::Credentials{jid, password, host}))
        return;
    fd::Ref<XMPPStream> old;
    {
        std::lock_guard lock(mutex_);
        const bool same = jid && password && host && *jid == userName_ && *password == password_ && *host == host_;
        // Still negotiating: let it finish or time out. A stream closing
        // after a sign-out is not one.
        if (same && wanted_ && xmppStream_ && !ready_ && !xmppStream_->isDisconnected())
            return;
        if (jid && password && refused_ && refused_->first == *jid && refused_->second == *password)
            return; // the server refused these credentials already
        old = std::move(xmppStream_);
        ready_ = false;
        available_ = false;
        wanted_ = jid && password && host;
        failures_ = 0;
        ++retryGeneration_;
    }
    if (old)
        old->disconnect();
    if (!jid || !password || !host)
        return;
    const bool networkUp = NetworkUtil::getNetworkStatue();
    {
        std::lock_guard lock(mutex_);
        userName_ = *jid;
        password_ = *password;
        host_ = *host;
        refused_.reset();
        networkUp_ = networkUp;
        if (!networkObserver_.isActive()) {
            fd::Weak<VORTalkTransfersCenter> weak = self();
            networkObserver_ = fd::NotificationCenter::defaultCenter().subscribe(
                weak, kNetWorkStatusChangeNotification, fd::Value(), [weak](const fd::Notification&) {
                    if (auto center = weak.lock())
                        center->networkChanged();
                });
        }
    }
    setupStream();
    if (!connect())
        scheduleReconnect();
}

void VORTalkTransfersCenter::reconnectIfWanted()
{
    fd::Ref<XMPPStream> stream;
    {
        std::lock_guard lock(mutex_);
        if (!wanted_ || refused_)
            return;
        stream = xmppStream_;
    }
    // Signed in, or on its way there (every step has its deadline).
    if (stream && !stream->isDisconnected())
        return;
    if (!NetworkUtil::getNetworkStatue()) {
        std::lock_guard lock(mutex_);
        networkUp_ = false;
        return; // the network's return calls again
    }
    {
        std::lock_guard lock(mutex_);
        ++retryGeneration_;
    }
    setupStream();
    if (!connect())
        scheduleReconnect();
}

void VORTalkTransfersCenter::scheduleReconnect()
{
    double delay = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!wanted_ || refused_)
            return;
        delay = reconnectDelay(failures_++);
        generation = ++retryGeneration_;
    }
    fd::Weak<VORTalkTransfersCenter> weak = self();
    dispatch::Queue::main()->after(delay, [weak, generation] {
        auto center = weak.lock();
        if (!center)
            return;
        {
            std::lock_guard lock(center->mutex_);
            if (center->retryGeneration_ != generation)
                return;
        }
        center->reconnectIfWanted();
    });
}

void VORTalkTransfersCenter::networkChanged()
{
    fd::Weak<VORTalkTransfersCenter> weak = self();
    dispatch::performOnMain([weak] {
        auto center = weak.lock();
        if (!center)
            return;
        const bool up = NetworkUtil::getNetworkStatue();
        {
            std::lock_guard lock(center->mutex_);
            const bool returned = up && !center->networkUp_;
            center->networkUp_ = up;
            if (!returned)
                return;
            center->failures_ = 0;
        }
        center->reconnectIfWanted();
    });
}

void VORTalkTransfersCenter::setupStream()
{
    auto stream = XMPPStream::init();
    stream->addDelegate(self(), dispatch::Queue::main());
    stream->setEnableBackgroundingOnSocket(true);
    stream->setRequireTLS(requireTLS());
    fd::Ref<XMPPStream> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(xmppStream_, std::move(stream));
        ready_ = false;
        available_ = false;
    }
    if (old)
        old->disconnect();
}

bool VORTalkTransfersCenter::connect()
{
    fd::Ref<XMPPStream> stream = xmppStream();
    if (!stream)
        return false;
    stream->setMyJID(XMPPJID::jidWithString(userName()));
    stream->setHostName(host());
    stream->setHostPort(chatPort());
    auto started = stream->connectWithTimeout(kChatConnectTimeout);
    std::lock_guard lock(mutex_);
    if (!started) {
        fd::logWarning("cant connect %s", started.error().localizedDescription().c_str());
        connect_ = false;
        return false;
    }
    connect_ = true;
    return true;
}

// ---- the close ----

void VORTalkTransfersCenter::disconnect()
{
    beginClose(VORTalkClose::Reason::SignOut);
}

void VORTalkTransfersCenter::closeAtExit()
{
    beginClose(VORTalkClose::Reason::ProgramEnd);
    // Each wait for the server is bounded; storing what came is not, as it
    // only waits for the disk. This bound is for a close that went wrong.
    constexpr double kBound = 60;
    runMainLoopUntil([&] { return !isClosing(); }, dispatch::Clock::deadlineAfter(kBound));
    if (isClosing()) {
        fd::logWarning("chat: the close did not end within %.0f s", kBound);
        close_->abandon();
    }
    // No stream outlives this, while the queues its end waits for still
    // run: static destruction no longer has them.
    fd::Ref<XMPPStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::exchange(xmppStream_, nullptr);
        ready_ = false;
        available_ = false;
    }
    if (stream)
        closeDropsStream(stream);
}

void VORTalkTransfersCenter::beginClose(VORTalkClose::Reason reason)
{
    fd::Ref<XMPPStream> stream;
    bool signedIn = false;
    std::string account;
    {
        std::lock_guard lock(mutex_);
        wanted_ = false;
        ++retryGeneration_;
        connect_ = false;
        if (!close_->isRunning()) {
            stream = xmppStream_;
            signedIn = stream && ready_;
            ready_ = false;
            available_ = false;
            account = accountOf(userName_);
        }
    }
    // Still signing in: nothing came by it.
    if (stream && !signedIn)
        closeDropsStream(stream);
    close_->begin(reason, signedIn ? stream : nullptr, account);
}

void VORTalkTransfersCenter::closeSendsUnavailableAndPing(const fd::Ref<XMPPStream>& stream, const std::string& pingId)
{
    // Unavailable, the server keeps later messages for the next sign-in;
    // those it sent before come ahead of the ping's answer. The closing
    // stream is still the current one here.
    goOffline();
    fd::Ref<XMPPJID> own = stream->myJID();
    stream->sendElement(XMPPIQ::iqWithType("get", own ? own->domainJID() : nullptr, pingId,
                                           XMLElement::elementWithNameXmlns("ping", kPingNamespace)));
}

void VORTalkTransfersCenter::closeSettlesStore(std::function<void()> then)
{
    // What the store refused gets one more try beside what came before the answer.
    store_->storeUnstored();
    store_->whenSettled(std::move(then));
}

void VORTalkTransfersCenter::closeSendsClosingTag(const fd::Ref<XMPPStream>& stream, const std::string& account)
{
    store_->seal(stream, account);
    stream->sendClosingTag();
}

void VORTalkTransfersCenter::closeSealsStream(const fd::Ref<XMPPStream>& stream)
{
    store_->seal(stream);
}

void VORTalkTransfersCenter::closeDropsStream(const fd::Ref<XMPPStream>& stream)
{
    stream->removeDelegate(this);
    stream->disconnect();
}

void VORTalkTransfersCenter::closeLetsGo(VORTalkClose::Reason reason, std::function<void()> then)
{
    store_->letGo(reason, std::move(then));
}

void VORTalkTransfersCenter::closeEnded(const std::optional<VORTalkClose::Credentials>& next)
{
    // A sign-out leaves the stream object until the next connect; the end
    // lets it go in closeAtExit.
    if (next)
        connectToServer(next->jid, next->password, next->host);
}

// ---- the received-message store's questions ----

std::string VORTalkTransfersCenter::receivingHost() const
{
    return host();
}

std::optional<std::pair<fd::Ref<XMPPStream>, std::string>> VORTalkTransfersCenter::signedInStream() const
{
    std::lock_guard lock(mutex_);
    if (!ready_ || !xmppStream_)
        return std::nullopt;
    return std::pair{xmppStream_, accountOf(userName_)};
}

// ---- the centre's presence ----

void VORTalkTransfersCenter::goOnline()
{
    fd::Ref<XMPPStream> stream = xmppStream();
    if (!stream)
        return;
    stream->sendElement(XMPPPresence::presence());
    std::lock_guard lock(mutex_);
    available_ = ready_ && stream == xmppStream_;
}

void VORTalkTransfersCenter::goOffline()
{
    fd::Ref<XMPPStream> stream = xmppStream();
    if (!stream)
        return;
    stream->sendElement(XMPPPresence::presenceWithType("unavailable"));
    std::lock_guard lock(mutex_);
    available_ = false;
}

bool VORTalkTransfersCenter::isAvailable() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

bool VORTalkTransfersCenter::respondsTo(Method method) const
{
    switch (method) {
    case Method::xmppStreamDidConnect:
    case Method::xmppStreamDidDisconnect:
    case Method::xmppStreamDidAuthenticate:
    case Method::xmppStreamDidNotAuthenticate:
    case Method::xmppStreamDidReceiveMessage:
    case Method::xmppStreamDidFailToSendMessage:
    case Method::xmppStreamDidReceivePresence: return true;
    case Method::xmppStreamDidReceiveIQ: {
        // Only the answer to the close's ping is wanted.
        return close_->waitsForAnswer();
    }
    default: return false;
    }
}

void VORTalkTransfersCenter::xmppStreamDidConnect(XMPPStream& sender)
{
    if (!isCurrent(sender))
        return;
    // "Connected" waits for the login; a login that cannot start ends this
    // connection and the schedule tries again.
    auto started = sender.authenticateWithPassword(password());
    if (!started) {
        fd::logWarning("chat login not started: %s", started.error().localizedDescription().c_str());
        sender.disconnect();
    }
}

void VORTalkTransfersCenter::xmppStreamDidDisconnect(XMPPStream& sender, const std::optional<fd::Error>&)
{
    close_->streamDropped(sender);
    if (!isCurrent(sender))
        return;
    {
        std::lock_guard lock(mutex_);
        ready_ = false;
        available_ = false;
    }
    postConnect(false);
    scheduleReconnect();
}

void VORTalkTransfersCenter::xmppStreamDidAuthenticate(XMPPStream& sender)
{
    if (!isCurrent(sender))
        return;
    {
        std::lock_guard lock(mutex_);
        // A sign-out drops a stream still signing in, whose success may be on its way here already.
        if (!wanted_)
            return;
        ready_ = true;
        failures_ = 0;
    }
    // Available only once the store takes a write: the server keeps what
    // comes meanwhile, and keeps it while the store refuses.
    store_->probe(
        [weak = fd::Weak<VORTalkTransfersCenter>(self()), stream = fd::Weak<XMPPStream>(xmppStream())](bool taking) {
            auto center = weak.lock();
            auto current = stream.lock();
            if (center && current && taking && center->isCurrent(*current) && center->isReady() &&
                !center->close_->isRunning())
                center->goOnline();
        });
    store_->sendOwedReceipts();
    postConnect(true);
}

std::optional<fd::StorageTrouble> VORTalkTransfersCenter::pausedBy() const
{
    return store_->pausedBy();
}

void VORTalkTransfersCenter::storeStopsTaking(fd::StorageTrouble)
{
    // The close sends its own unavailable presence.
    if (isReady() && !close_->isRunning())
        goOffline();
    fd::NotificationCenter::defaultCenter().post(kVORTalkIntakeNotification, fd::Value(false));
}

void VORTalkTransfersCenter::storeTakesAgain()
{
    if (isReady() && !isAvailable() && !close_->isRunning())
        goOnline();
    fd::NotificationCenter::defaultCenter().post(kVORTalkIntakeNotification, fd::Value(true));
}

void VORTalkTransfersCenter::xmppStreamDidNotAuthenticate(XMPPStream& sender, const fd::Ref<XMLElement>& error)
{
    if (!isCurrent(sender))
        return;
    if (refusesCredentials(error)) {
        {
            std::lock_guard lock(mutex_);
            refused_.emplace(userName_, password_);
        }
        fd::logWarning("chat login refused for %s; no new attempt until the credentials change", userName().c_str());
    } else {
        fd::logWarning("chat login failed for %s; trying again later", userName().c_str());
    }
    sender.disconnect();
}

bool VORTalkTransfersCenter::xmppStreamDidReceiveIQ(XMPPStream& sender, const fd::Ref<XMPPIQ>& iq)
{
    return iq && close_->answered(sender, *iq);
}

// ---- sending ----

void VORTalkTransfersCenter::removeTalkDataForTalkID(std::uint32_t talkId)
{
    std::vector<DeliveryReceipt> held;
    {
        std::lock_guard lock(mutex_);
        uploadMsgs_.erase(talkId);
        handedOver_.erase(talkId);
        auto [first, last] = heldReceipts_.equal_range(talkId);
        for (auto it = first; it != last; ++it)
            held.push_back(std::move(it->second));
        heldReceipts_.erase(first, last);
    }
    // The send's last row write is queued already: these see its outcome.
    for (const DeliveryReceipt& receipt : held)
        judgeDeliveryReceipt(receipt);
}

void VORTalkTransfersCenter::failMessage(const fd::Ref<VORTalkData>& message, const Completion& complete)
{
    message->status = VORTalkStatusFailed;
    message->formatSaveToDb(nullptr);
    if (complete)
        complete(false);
    removeTalkDataForTalkID(message->talkId);
}

void VORTalkTransfersCenter::sendMessage(const fd::Ref<VORTalkData>& message, Completion complete)
{
    if (!message) {
        if (complete)
            complete(false);
        return;
    }
    if (!NetworkUtil::getNetworkStatue()) {
        failMessage(message, complete);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        uploadMsgs_[message->talkId] = message;
    }
    // The row says "sending" before anything leaves.
    message->status = VORTalkStatusSending;
    auto center = self();
    message->formatSaveToDb([center, message, complete = std::move(complete)](bool saved) mutable {
        // A write went through: there may be room for the kept ones again.
        if (saved)
            center->store_->storeUnstored();
        dispatch::performOnMain([center, message, saved, complete = std::move(complete)]() mutable {
            if (!saved) {
                center->failMessage(message, complete);
                return;
            }
            center->continueAfterSave(message, std::move(complete));
        });
    });
    // A send the user asked for is on disk when this returns: a kill right
    // after it still leaves the row for the next login to mark failed.
    VORTalkData::writeQueue()->sync([] {});
}

void VORTalkTransfersCenter::continueAfterSave(const fd::Ref<VORTalkData>& message, Completion complete)
{
    if (message->type == VORTalkTypeText) {
        sendXmppMessage(message, std::move(complete));
        return;
    }
    if (message->type != VORTalkTypeImage && message->type != VORTalkTypeVoice) {
        failMessage(message, complete);
        return;
    }
    auto center = self();
    uploadData(
        [center, message, complete](bool ok, const std::string& url) {
            if (!ok) {
                center->failMessage(message, complete);
                return;
            }
            if (url == message->content()) {
                center->sendXmppMessage(message, complete);
                return;
            }
            // Under the URL first, then the row names it, then the old key goes:
            // at every step the row's key finds the file.
            auto cache = QMFileCache::shareCache();
            const std::string oldKey = message->content();
            fd::Value data = cache->getDataFromDisk(oldKey);
            if (data.isData())
                cache->storeFileToDisk(data, url);
            message->setContent(url);
            // A resend (重发) sends the address and uploads nothing again.
            message->fileUploaded = true;
            message->formatSaveToDb([center, message, complete, oldKey](bool) {
                dispatch::performOnMain([center, message, complete, oldKey] {
                    QMFileCache::shareCache()->unStoreDataForKey(oldKey);
                    center->sendXmppMessage(message, complete);
                });
            });
        },
        message);
}

void VORTalkTransfersCenter::uploadData(UploadBlock block, const fd::Ref<VORTalkData>& message)
{
    if (!block)
        return;
    if (message->fileUploaded) {
        block(true, message->content());
        return;
    }
    std::optional<std::string> path = QMFileCache::shareCache()->filePathForKey(message->content());
    if (!path || !QMFileCache::shareCache()->fileCached(message->content())) {
        block(false, std::string());
        return;
    }
    const bool picture = message->type == VORTalkTypeImage;
    auto param = fd::make<RequestParam>();
    param->put("from", fd::Value(message->loginId));
    param->put("to", fd::Value(message->friendId));
    param->put("type", fd::Value(picture ? "image" : "voice"));
    if (picture) {
        const bool png = isPng(*path);
        param->putFile("file", fd::Value(*path), png ? "file.png" : "file.jpg", png ? "image/png" : "image/jpeg",
                       "image");
    } else {
        param->put("recodTime", fd::Value(std::to_string(message->soundTime)));
        param->putFile("file", fd::Value(*path), "file.amr", "audio/amr", "voice");
    }
    auto shared = std::make_shared<UploadBlock>(std::move(block));
    UserService::sharedInstance()->uploadFileToServer(
        param, [shared](const std::string& url) { (*shared)(true, url); },
        [shared] { (*shared)(false, std::string()); }, nullptr);
}

std::string VORTalkTransfersCenter::getRandom()
{
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto drawn = sec::randomUInt32();
    const std::uint32_t random = drawn ? *drawn : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f_%u", now * 100000, static_cast<unsigned>(random % 1000 + 8999));
    return text;
}

fd::Ref<XMLElement> VORTalkTransfersCenter::messageStanza(const VORTalkData& message) const
{
    const std::string content = xmlClean(message.content());
    const std::string from = message.loginId.str() + "@" + host();
    auto stanza = XMLElement::elementWithName("message");
    stanza->addAttributeWithNameStringValue("id", std::to_string(message.talkId));
    stanza->addChild(XMLElement::elementWithNameObjectValue("body", fd::Value(content)));
    stanza->addAttributeWithNameStringValue("type", "chat");
    stanza->addAttributeWithNameStringValue("to", xmlClean(message.friendJid.str()));
    stanza->addAttributeWithNameStringValue("from", xmlClean(from));

    auto properties = XMLElement::elementWithNameXmlns("properties", propertiesNamespace());
    properties->addChild(NSXMLProperty::propertyElement(xmlClean(from), "LoginJid"));
    properties->addChild(NSXMLProperty::propertyElement(xmlClean(message.friendHeadUrl.str()), "friendHeadUrl"));
    properties->addChild(NSXMLProperty::propertyElement(xmlClean(message.friendName.str()), "cname"));
    if (message.type == VORTalkTypeImage || message.type == VORTalkTypeVoice)
        properties->addChild(NSXMLProperty::propertyElement(std::to_string(message.soundTime), "property"));
    properties->addChild(NSXMLProperty::propertyElement(content, "fileSendPath"));
    properties->addChild(NSXMLProperty::propertyElement(getRandom(), "packetID"));
    stanza->addChild(properties);

    const char* subject = message.type == VORTalkTypeImage   ? "image"
                          : message.type == VORTalkTypeVoice ? "voice"
                                                             : "text";
    stanza->addChild(XMLElement::elementWithNameObjectValue("subject", fd::Value(subject)));
    stanza->addChild(XMLElement::elementWithNameXmlns("request", kChatReceiptsNamespace));
    return stanza;
}

fd::Ref<XMPPStream> VORTalkTransfersCenter::streamForAccount(const std::string& account) const
{
    if (account.empty())
        return nullptr;
    if (close_->isRunning())
        return close_->streamFor(account);
    std::lock_guard lock(mutex_);
    return ready_ && accountOf(userName_) == account ? xmppStream_ : nullptr;
}

void VORTalkTransfersCenter::sendXmppMessage(const fd::Ref<VORTalkData>& message, Completion complete)
{
    const std::string account = message->loginId.str();
    fd::Ref<XMPPStream> stream = streamForAccount(account);
    if (!stream || !NetworkUtil::getNetworkStatue()) {
        // The banner is for the signed-in account's own messages; one of an
        // account that signed out meanwhile just fails, for 重发 later.
        bool signedIn = false;
        {
            std::lock_guard lock(mutex_);
            signedIn = wanted_ && accountOf(userName_) == account;
        }
        if (signedIn)
            postConnect(false);
        failMessage(message, complete);
        return;
    }
    // Each stream signs in once, so a stanza it still takes goes out signed in.
    fd::Ref<XMPPElementReceipt> receipt = stream->sendElementAndGetReceipt(messageStanza(*message));
    if (!receipt) {
        failMessage(message, complete);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        handedOver_.insert(message->talkId);
    }
    auto center = self();
    dispatch::Queue::global()->async([center, receipt, message, complete = std::move(complete)]() mutable {
        const bool written = receipt->wait(kChatWriteTimeout);
        dispatch::performOnMain([center, message, written, complete = std::move(complete)] {
            if (!written) {
                center->failMessage(message, complete);
                return;
            }
            message->status = VORTalkStatusSent;
            message->formatUpdateToDb();
            if (complete)
                complete(true);
            center->removeTalkDataForTalkID(message->talkId);
        });
    });
}

// ---- receiving ----

void VORTalkTransfersCenter::xmppStreamDidReceiveMessage(XMPPStream& sender, const fd::Ref<XMPPMessage>& message)
{
    if (!message)
        return;
    // Read, answered and stored on the write queue, a batch at a time: a
    // burst costs the main thread a hand-over a message.
    store_->arrived(message, std::static_pointer_cast<XMPPStream>(sender.shared_from_this()));
}

void VORTalkTransfersCenter::receivedDeliveryReceipt(const fd::Ref<XMPPMessage>& message, const std::string& sender,
                                                     const std::string& owner)
{
    auto received = message->elementForNameXmlns("received", kChatReceiptsNamespace);
    std::optional<std::string> id = received->attributeStringValueForName("id");
    if (!id)
        id = message->elementID();
    DeliveryReceipt receipt{talkIdOf(id), sender, owner, receiptMadeBefore(*message)};
    {
        // The peer may answer before the stream confirms the write: the
        // receipt waits for the send's outcome.
        std::lock_guard lock(mutex_);
        if (handedOver_.contains(receipt.talkId) && heldReceipts_.size() < kChatMaxHeldReceipts) {
            heldReceipts_.emplace(receipt.talkId, std::move(receipt));
            return;
        }
    }
    judgeDeliveryReceipt(receipt);
}

void VORTalkTransfersCenter::judgeDeliveryReceipt(const DeliveryReceipt& receipt)
{
    // In line with the message writes, so the row's own updates come first.
    VORTalkData::writeQueue()->async([receipt] {
        auto helper = VORDBHelper::shareDBHelper();
        const fd::Class& cls = VORTalkData::staticClass();
        OrmWhere mine("talkId=? and friendId=? and fromSelf=1 and loginId=? and status=?",
                      {fd::Value(static_cast<std::int64_t>(receipt.talkId)), fd::Value(receipt.sender),
                       fd::Value(receipt.owner), fd::Value(static_cast<std::int64_t>(VORTalkStatusSent))});
        std::uint32_t marked = 0;
        auto row =
            receipt.talkId != 0 ? std::static_pointer_cast<VORTalkData>(helper->searchSingle(cls, mine, "")) : nullptr;
        // A message sent after the receipt was made is not the one it names.
        if (row && std::strtod(row->time.c_str(), nullptr) < receipt.madeBefore &&
            helper->updateToDB(cls, "receipts=1", mine))
            marked = receipt.talkId;
        fd::NotificationCenter::defaultCenter().post(kVORTalkReceiptNotification, fd::Value(marked));
    });
}

std::vector<fd::Ref<VORTalkData>> VORTalkTransfersCenter::unstoredMessages(std::string_view friendId,
                                                                           std::string_view loginId) const
{
    return store_->unstoredMessages(friendId, loginId);
}

std::size_t VORTalkTransfersCenter::unstoredUnreadCount(std::string_view friendId, std::string_view loginId) const
{
    return store_->unstoredUnreadCount(friendId, loginId);
}

void VORTalkTransfersCenter::markUnstoredRead(std::string_view friendId, std::string_view loginId)
{
    store_->markUnstoredRead(friendId, loginId);
}

void VORTalkTransfersCenter::markUnstoredRead(std::string_view loginId, const std::vector<std::uint32_t>& talkIds)
{
    store_->markUnstoredRead(loginId, talkIds);
}

void VORTalkTransfersCenter::xmppStreamDidFailToSendMessage(XMPPStream& sender, const fd::Ref<XMPPMessage>& message,
                                                            const fd::Error&)
{
    if (!message)
        return;
    // A delivery receipt the stream dropped (it closed meanwhile) is owed
    // to the account's next signed-in stream.
    if (message->elementForNameXmlns("received", kChatReceiptsNamespace)) {
        fd::Ref<XMPPJID> own = sender.myJID();
        if (!own || !own->user())
            return;
        store_->owe(*own->user(), message);
        // Signed in again on another stream already: it takes it now.
        if (!isCurrent(sender))
            store_->sendOwedReceipts();
        return;
    }
    // Only our own chat messages carry a receipt request; receipts we send
    // carry the peer's ids, which must not touch our rows.
    if (!message->elementForNameXmlns("request", kChatReceiptsNamespace))
        return;
    const std::uint32_t talkId = talkIdOf(message->elementID());
    // The account of the stream that failed it, which may have signed out since.
    fd::Ref<XMPPJID> own = sender.myJID();
    if (talkId == 0 || !own || !own->user())
        return;
    const std::string owner = *own->user();
    VORTalkData::writeQueue()->async([talkId, owner] {
        VORDBHelper::shareDBHelper()->updateToDB(
            VORTalkData::staticClass(), "status=3",
            OrmWhere("talkId=? and fromSelf=1 and loginId=?",
                     {fd::Value(static_cast<std::int64_t>(talkId)), fd::Value(owner)}));
    });
}

void VORTalkTransfersCenter::xmppStreamDidReceivePresence(XMPPStream& sender, const fd::Ref<XMPPPresence>& presence)
{
    if (!presence)
        return;
    fd::Ref<XMPPJID> from = presence->from();
    fd::Ref<XMPPJID> own = sender.myJID();
    std::optional<std::string> user = from ? from->user() : std::nullopt;
    if (user && (!own || own->user() != user)) {
        VORTalkPresence record;
        record.friendJid = *user;
        record.status = VORTalkPresence::statusForType(presence->type());
    }
    fd::NotificationCenter::defaultCenter().post(kVORTalkPresenceNotification, fd::Ref<fd::Object>(presence));
}

} // namespace tov
