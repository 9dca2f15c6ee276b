// The chat's received messages: read, answered, stored, kept and tried again.
#include "chat/VORTalkReceivedStore.h"

#include "chat/NSXMLProperty.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkWire.h"
#include "core/api/QandeliOSUtil.h"
#include "core/time/NSTimeUtil.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "storage/SqlDatabase.h"
#include "storage/VORDBHelper.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace tov {

namespace {

constexpr double kChatTextWidth = 200;
// Received messages stored in one transaction at most: the main thread's
// writes (a sent message's running id) and other writers wait meanwhile.
constexpr std::size_t kChatStoreBatch = 200;
// The waits before the kept messages are tried again while the store refuses.
constexpr double kChatFirstRetry = 2;
constexpr double kChatLastRetry = 60;

// Ids from here up are never drawn from the running counter (it would take
// two billion messages to reach them).
constexpr std::uint64_t kProvisionalTalkIds = std::uint64_t(1) << 31;

// An id for a received message whose own id could not be stored (a full
// disk): counted down from the top, below every such id in the table and
// every one given out before, so that the row stored later under it meets
// no other. On the write queue only; 0 when the range is used up.
std::uint32_t provisionalTalkId()
{
    static std::uint64_t lastGiven = std::uint64_t(UINT32_MAX) + 1;
    std::uint64_t below = lastGiven;
    const std::string sql =
        "select min(talkId) from " + sqlIdentifier(VORTalkData::getTableName()) + " where talkId>=?";
    const fd::Value floor(static_cast<std::int64_t>(kProvisionalTalkIds));
    if (std::optional<std::string> lowest =
            VORDBHelper::shareDBHelper()->executeScalarWithSQL(sql, std::span<const fd::Value>(&floor, 1));
        lowest && !lowest->empty())
        below = std::min<std::uint64_t>(below, std::strtoull(lowest->c_str(), nullptr, 10));
    if (below <= kProvisionalTalkIds)
        return 0;
    lastGiven = below - 1;
    return static_cast<std::uint32_t>(lastGiven);
}

} // namespace

fd::Ref<VORTalkReceivedStore> VORTalkReceivedStore::make(fd::Weak<Delegate> delegate)
{
    auto store = fd::make<VORTalkReceivedStore>(Token{}, std::move(delegate));
    // What an earlier run could not store goes in first.
    VORTalkData::writeQueue()->async([store] {
        if (store->followSpillPlace())
            store->storeUnstored();
    });
    return store;
}

VORTalkReceivedStore::VORTalkReceivedStore(Token, fd::Weak<Delegate> delegate) : delegate_(std::move(delegate)) {}

fd::Ref<VORTalkReceivedStore> VORTalkReceivedStore::self()
{
    return std::static_pointer_cast<VORTalkReceivedStore>(shared_from_this());
}

void VORTalkReceivedStore::arrived(const fd::Ref<XMPPMessage>& message, const fd::Weak<XMPPStream>& stream)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = arrivals_.empty();
        arrivals_.push_back(Arrival{message, stream});
        ++arrivalsHandedOver_;
    }
    // One write task takes everything handed over until it runs.
    if (first)
        VORTalkData::writeQueue()->async([store = self()] { store->storeArrivals(); });
}

void VORTalkReceivedStore::whenSettled(std::function<void()> then)
{
    // A turn of the main queue first: what a stream queued there before now is handed over by then.
    dispatch::performOnMain([store = self(), then = std::move(then)]() mutable {
        std::uint64_t arrivals = 0;
        std::uint64_t passes = 0;
        {
            std::lock_guard lock(store->mutex_);
            arrivals = store->arrivalsHandedOver_;
            passes = store->keptPassesBegun_;
        }
        store->whenSettledUpTo(arrivals, passes, std::move(then));
    });
}

void VORTalkReceivedStore::whenSettledUpTo(std::uint64_t arrivals, std::uint64_t passes, std::function<void()> then)
{
    VORTalkData::writeQueue()->async([store = self(), arrivals, passes, then = std::move(then)]() mutable {
        bool settled = false;
        {
            std::lock_guard lock(store->mutex_);
            settled = store->arrivalsSettled_ >= arrivals && store->keptPassesEnded_ >= passes;
        }
        // The work it waits for is queued ahead of this check's next turn.
        if (!settled) {
            store->whenSettledUpTo(arrivals, passes, std::move(then));
            return;
        }
        dispatch::performOnMain(std::move(then));
    });
}

void VORTalkReceivedStore::seal(const fd::Ref<XMPPStream>& stream, const std::string& account)
{
    std::lock_guard lock(mutex_);
    sendOwedReceiptsLocked(*stream, account);
    sealed_ = stream.get();
}

void VORTalkReceivedStore::seal(const fd::Ref<XMPPStream>& stream)
{
    std::lock_guard lock(mutex_);
    sealed_ = stream.get();
}

void VORTalkReceivedStore::letGo(VORTalkClose::Reason reason, std::function<void()> then)
{
    // In line with the writes, so that no try queued before stores or owes
    // anything for what is let go afterwards.
    VORTalkData::writeQueue()->async([store = self(), reason, then = std::move(then)]() mutable {
        std::size_t lost = 0;
        std::size_t spilled = 0;
        std::size_t owed = 0;
        {
            std::lock_guard lock(store->mutex_);
            // What is in the spill file stays there, for the store.
            for (Received& kept : std::exchange(store->unstored_, {})) {
                if (!kept.durable) {
                    ++lost;
                    continue;
                }
                ++spilled;
                store->spilledOnly_.push_back(VORTalkSpilled{std::move(kept.spillKey), std::move(kept.talk)});
            }
            owed = std::exchange(store->owedReceipts_, {}).size();
            store->shownOnlyUnread_.clear();
            store->sealed_ = nullptr;
            ++store->retryPlan_;
            store->retryDelay_ = 0;
            store->unstoredLostSaid_ = false;
            store->memoryOnlySaid_ = false;
        }
        const char* when = reason == VORTalkClose::Reason::SignOut ? "let go at sign-out" : "lost at the program's end";
        if (lost)
            fd::logWarning("chat: %zu received messages the store refused are %s", lost, when);
        if (spilled)
            fd::logWarning("chat: %zu received messages the store refused stay in the kept messages' file until it "
                           "takes them",
                           spilled);
        if (owed)
            fd::logWarning("chat: %zu delivery receipts still owed are %s", owed, when);
        dispatch::performOnMain(std::move(then));
    });
}

void VORTalkReceivedStore::owe(const std::string& account, const fd::Ref<XMLElement>& receipt)
{
    std::lock_guard lock(mutex_);
    owedReceipts_.push_back(OwedReceipt{account, receipt});
}

std::optional<VORTalkReceivedStore::Received> VORTalkReceivedStore::takeIn(const Arrival& arrival)
{
    const fd::Ref<XMPPMessage>& message = arrival.message;
    // Written out only when it is logged: a burst of messages comes through here.
    const bool logged = fd::logs(fd::LogLevel::Debug);
    if (logged)
        fd::logDebug("message = %s", message->compactXMLString().c_str());
    // An error bounce is neither answered (two clients would bounce errors
    // back and forth) nor a message of the peer.
    if (message->subject() == "receipt" || message->type() == "error")
        return std::nullopt;
    auto delegate = delegate_.lock();
    if (!delegate)
        return std::nullopt;
    const std::string host = delegate->receivingHost();
    fd::Ref<XMPPJID> from = message->from();
    fd::Ref<XMPPJID> to = message->to();
    // Only users of our own chat domain are answered.
    if (!from || !from->user() || from->user()->empty() || from->domain() != host || !to || !to->user() ||
        to->user()->empty())
        return std::nullopt;

    auto receipt = XMPPMessage::messageWithType(message->type(), from, message->elementID());
    receipt->addChild(XMLElement::elementWithNameObjectValue("subject", fd::Value("receipt")));
    receipt->addChild(XMLElement::elementWithNameObjectValue("body", fd::Value("这是回执")));
    if (fd::Ref<XMPPStream> stream = arrival.stream.lock())
        stream->sendElement(receipt);
    if (logged)
        fd::logDebug("huizhe = %s", receipt->compactXMLString().c_str());

    if (message->elementForNameXmlns("received", kChatReceiptsNamespace)) {
        delegate->receivedDeliveryReceipt(message, *from->user(), *to->user());
        return std::nullopt;
    }
    return readChatMessage(arrival, *from->user(), *to->user(), host);
}

std::optional<VORTalkReceivedStore::Received> VORTalkReceivedStore::readChatMessage(const Arrival& arrival,
                                                                                    const std::string& friendId,
                                                                                    const std::string& loginId,
                                                                                    const std::string& host)
{
    const fd::Ref<XMPPMessage>& message = arrival.message;
    const bool wantsReceipt = message->elementForNameXmlns("request", kChatReceiptsNamespace) != nullptr;
    auto talk = fd::make<VORTalkData>(VORTalkData::Unnumbered{});
    talk->loginId = loginId;
    talk->friendId = friendId;
    talk->loginJid = loginId + "@" + host;
    talk->friendJid = friendId + "@" + host;
    bool named = false;
    bool oversized = false;
    if (auto properties = message->elementForName("properties")) {
        for (const auto& property : properties->elementsForName("property")) {
            NSXMLProperty::parserElement(
                property, [&](const std::optional<std::string>& name, const std::optional<std::string>& value) {
                    if (!name || !value)
                        return;
                    if (value->size() > kChatMaxPropertyBytes) {
                        oversized = true;
                        return;
                    }
                    if (*name == "friendHeadUrl") {
                        talk->friendHeadUrl = *value;
                    } else if (*name == "cname") {
                        talk->friendName = *value;
                        named = true;
                    } else if (*name == "property") {
                        talk->soundTime = static_cast<std::int32_t>(std::strtol(value->c_str(), nullptr, 10));
                    }
                });
        }
    }
    std::string body = message->body().value_or(std::string());
    if (!named || oversized || body.size() > kChatMaxBodyBytes)
        return std::nullopt;
    talk->setContent(std::move(body));
    talk->time = NSTimeUtil::getNowTime();
    const std::optional<std::string> subject = message->subject();
    if (subject == "voice") {
        talk->type = VORTalkTypeVoice;
    } else if (subject == "image") {
        talk->type = VORTalkTypeImage;
    } else {
        talk->type = VORTalkTypeText;
        talk->setWidth(kChatTextWidth);
    }

    fd::Ref<XMLElement> deliveryReceipt;
    if (wantsReceipt) {
        auto answer = XMPPMessage::messageWithType(message->type(), message->from(), message->elementID());
        auto received = XMLElement::elementWithNameXmlns("received", kChatReceiptsNamespace);
        if (auto id = message->elementID())
            received->addAttributeWithNameStringValue("id", *id);
        answer->addChild(received);
        deliveryReceipt = answer;
    }
    return Received{std::move(talk), std::move(deliveryReceipt), arrival.stream};
}

std::vector<fd::Ref<VORTalkData>> VORTalkReceivedStore::unstoredMessages(std::string_view friendId,
                                                                         std::string_view loginId) const
{
    std::vector<fd::Ref<VORTalkData>> found;
    std::lock_guard lock(mutex_);
    for (const Received& kept : unstored_)
        if (kept.talk->friendId == friendId && kept.talk->loginId == loginId)
            found.push_back(kept.talk->copy());
    return found;
}

std::size_t VORTalkReceivedStore::unstoredUnreadCount(std::string_view friendId, std::string_view loginId) const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Received& kept : unstored_)
        if (!kept.talk->readed && kept.talk->friendId == friendId && kept.talk->loginId == loginId)
            ++count;
    auto shown = shownOnlyUnread_.find(Conversation{std::string(loginId), std::string(friendId)});
    return count + (shown == shownOnlyUnread_.end() ? 0 : shown->second.size());
}

void VORTalkReceivedStore::markUnstoredRead(std::string_view friendId, std::string_view loginId)
{
    std::lock_guard lock(mutex_);
    for (Received& kept : unstored_)
        if (kept.talk->friendId == friendId && kept.talk->loginId == loginId)
            kept.talk->readed = true;
    shownOnlyUnread_.erase(Conversation{std::string(loginId), std::string(friendId)});
}

void VORTalkReceivedStore::markUnstoredRead(std::string_view loginId, const std::vector<std::uint32_t>& talkIds)
{
    const std::set<std::uint32_t> read(talkIds.begin(), talkIds.end());
    std::lock_guard lock(mutex_);
    for (Received& kept : unstored_)
        if (kept.talk->loginId == loginId && read.contains(kept.talk->talkId))
            kept.talk->readed = true;
    for (auto it = shownOnlyUnread_.begin(); it != shownOnlyUnread_.end();) {
        if (it->first.loginId == loginId)
            std::erase_if(it->second, [&](std::uint32_t talkId) { return read.contains(talkId); });
        it = it->second.empty() ? shownOnlyUnread_.erase(it) : std::next(it);
    }
}

void VORTalkReceivedStore::storeArrivals()
{
    std::vector<Arrival> taken;
    {
        std::lock_guard lock(mutex_);
        // A bounded transaction: the main thread's writes wait for the connection it holds.
        const std::size_t count = std::min(arrivals_.size(), kChatStoreBatch);
        taken.assign(std::make_move_iterator(arrivals_.begin()),
                     std::make_move_iterator(arrivals_.begin() + static_cast<std::ptrdiff_t>(count)));
        arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(count));
        if (!arrivals_.empty())
            VORTalkData::writeQueue()->async([store = self()] { store->storeArrivals(); });
    }
    std::vector<Received> batch;
    for (const Arrival& arrival : taken)
        if (std::optional<Received> received = takeIn(arrival))
            batch.push_back(std::move(*received));
    if (!batch.empty()) {
        const StoreOutcome outcome = storeReceived(batch);
        settle(std::move(batch), outcome, {});
    }
    // A burst whose last arrivals held no chat message still writes what it kept.
    saveSpillAtBurstEnd(false);
    std::lock_guard lock(mutex_);
    arrivalsSettled_ += taken.size();
}

void VORTalkReceivedStore::storeUnstored()
{
    {
        std::lock_guard lock(mutex_);
        // While a refusal holds, a try with nothing kept probes the store.
        const bool idle = unstored_.empty() && spilledOnly_.empty() && intake_.state() == VORTalkIntake::State::Taking;
        if (idle || storingUnstored_)
            return;
        storingUnstored_ = true;
        ++keptPassesBegun_;
        ++retryPlan_;
    }
    VORTalkData::writeQueue()->async([store = self()] { store->storeKeptBatch(); });
}

void VORTalkReceivedStore::storeKeptBatch()
{
    // A try after a refusal: a connection that could only read when it
    // opened may write now.
    VORDBHelper::shareDBHelper()->reopenWhenUnwritable();
    followSpillPlace();
    if (storeSpilledBatch())
        return;
    // Copies go to the store: the kept ones are read and marked read under
    // the lock meanwhile, on other threads.
    std::vector<Received> copies;
    std::vector<fd::Ref<VORTalkData>> kept;
    bool refusing = false;
    {
        std::lock_guard lock(mutex_);
        for (const Received& received : unstored_) {
            if (copies.size() == kChatStoreBatch)
                break;
            kept.push_back(received.talk);
            copies.push_back(Received{received.talk->copy(), received.receipt, {}});
        }
        refusing = intake_.state() != VORTalkIntake::State::Taking;
        if (copies.empty() && !refusing) {
            endKeptPassLocked();
            return;
        }
    }
    if (copies.empty()) {
        const StoreOutcome outcome = probeWrite();
        feedIntake(outcome);
        {
            std::lock_guard lock(mutex_);
            endKeptPassLocked();
        }
        if (outcome.code != SQLITE_OK)
            scheduleRetry();
        return;
    }
    const StoreOutcome outcome = storeReceived(copies);
    settle(std::move(copies), outcome, kept);
}

bool VORTalkReceivedStore::storeSpilledBatch()
{
    std::vector<Received> copies;
    {
        std::lock_guard lock(mutex_);
        for (const VORTalkSpilled& spilled : spilledOnly_) {
            if (copies.size() == kChatStoreBatch)
                break;
            // Nobody sees it under an id any more: it draws a new one.
            fd::Ref<VORTalkData> talk = spilled.talk->copy();
            talk->talkId = 0;
            copies.push_back(Received{std::move(talk), nullptr, {}, spilled.key, true});
        }
        if (copies.empty())
            return false;
    }
    const StoreOutcome outcome = storeReceived(copies);
    const bool all = std::all_of(outcome.stored.begin(), outcome.stored.end(), [](bool stored) { return stored; });
    {
        std::lock_guard lock(mutex_);
        std::erase_if(spilledOnly_, [&](const VORTalkSpilled& spilled) {
            for (std::size_t i = 0; i < copies.size(); ++i)
                if (outcome.stored[i] && copies[i].spillKey == spilled.key)
                    return true;
            return false;
        });
        if (!all)
            endKeptPassLocked();
    }
    if (std::any_of(outcome.stored.begin(), outcome.stored.end(), [](bool stored) { return stored; }))
        saveSpill();
    feedIntake(outcome);
    if (!all) {
        scheduleRetry();
        return true;
    }
    VORTalkData::writeQueue()->async([store = self()] { store->storeKeptBatch(); });
    return true;
}

bool VORTalkReceivedStore::followSpillPlace()
{
    std::vector<std::filesystem::path> places = chatSpillFiles();
    {
        std::lock_guard lock(mutex_);
        if (places == spillPlaces_)
            return false;
    }
    std::vector<VORTalkSpilled> found = readChatSpill();
    if (!found.empty())
        fd::logText("chat: " + std::to_string(found.size()) +
                    " received messages an earlier run could not store are taken in");
    std::lock_guard lock(mutex_);
    spillPlaces_ = std::move(places);
    spilledOnly_ = std::move(found);
    return !spilledOnly_.empty();
}

void VORTalkReceivedStore::probe(std::function<void(bool taking)> then)
{
    VORTalkData::writeQueue()->async([store = self(), then = std::move(then)]() mutable {
        bool kept = false;
        {
            std::lock_guard lock(store->mutex_);
            kept = !store->unstored_.empty() || !store->spilledOnly_.empty();
        }
        // What is kept is the write to try; else one that leaves nothing.
        if (kept) {
            store->storeUnstored();
        } else {
            const StoreOutcome outcome = probeWrite();
            store->feedIntake(outcome);
            if (outcome.code != SQLITE_OK)
                store->scheduleRetry();
        }
        // In line after the try that storeUnstored queued.
        VORTalkData::writeQueue()->async([store, then = std::move(then)]() mutable {
            bool taking = false;
            {
                std::lock_guard lock(store->mutex_);
                taking = store->intake_.state() == VORTalkIntake::State::Taking;
            }
            dispatch::performOnMain([then = std::move(then), taking] { then(taking); });
        });
    });
}

std::optional<fd::StorageTrouble> VORTalkReceivedStore::pausedBy() const
{
    std::lock_guard lock(mutex_);
    return intake_.trouble();
}

void VORTalkReceivedStore::feedIntake(const StoreOutcome& outcome)
{
    const bool refused = std::any_of(outcome.stored.begin(), outcome.stored.end(), [](bool s) { return !s; }) ||
                         (outcome.stored.empty() && outcome.code != SQLITE_OK);
    const VORTalkIntake::Event event = refused ? intakeEventOfRefusal(outcome.code) : VORTalkIntake::Event::Stored;
    VORTalkIntake::Action action = VORTalkIntake::Action::None;
    std::optional<fd::StorageTrouble> trouble;
    {
        std::lock_guard lock(mutex_);
        action = intake_.handle(event, outcome.trouble);
        trouble = intake_.trouble();
    }
    auto delegate = delegate_.lock();
    if (action == VORTalkIntake::Action::None || !delegate)
        return;
    if (action == VORTalkIntake::Action::Pause) {
        fd::logWarning("chat: the store refuses writes (%s); no messages are taken from the server until it takes one",
                       sqlite3_errstr(outcome.code));
        // A lock held for good has said nothing yet.
        fd::reportStorageTrouble(*trouble);
        dispatch::performOnMain([delegate, trouble = *trouble] { delegate->storeStopsTaking(trouble); });
        return;
    }
    fd::logText("chat: the store takes writes again; messages are taken from the server");
    dispatch::performOnMain([delegate] { delegate->storeTakesAgain(); });
}

void VORTalkReceivedStore::saveSpill()
{
    followSpillPlace();
    std::vector<VORTalkSpilled> all;
    {
        std::lock_guard lock(mutex_);
        for (Received& kept : unstored_) {
            if (kept.spillKey.empty())
                kept.spillKey = newChatSpillKey();
            all.push_back(VORTalkSpilled{kept.spillKey, kept.talk->copy()});
        }
        all.insert(all.end(), spilledOnly_.begin(), spilledOnly_.end());
    }
    const bool written = writeChatSpill(all);
    std::vector<Received> receipted;
    std::size_t memoryOnly = 0;
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        for (Received& kept : unstored_) {
            const bool inFile = written && std::any_of(all.begin(), all.end(), [&](const VORTalkSpilled& spilled) {
                                    return spilled.key == kept.spillKey;
                                });
            if (inFile && !kept.durable) {
                kept.durable = true;
                // Kept durably: its sender may take it as delivered.
                if (kept.receipt)
                    receipted.push_back(kept);
                kept.receipt = nullptr;
            }
            memoryOnly += kept.durable ? 0 : 1;
        }
        tell = memoryOnly > 0 && !std::exchange(memoryOnlySaid_, true);
    }
    for (const Received& received : receipted)
        sendReceipt(received);
    if (!tell)
        return;
    fd::logError("chat: %zu received messages can be kept in memory only; the program's end loses them", memoryOnly);
    std::string notice = kChatMemoryOnlyNotice;
    notice.replace(0, 1, std::to_string(memoryOnly));
    dispatch::performOnMain([notice] { QandeliOSUtil::showWarningHUD(notice); });
}

void VORTalkReceivedStore::saveSpillAtBurstEnd(bool keptChanged)
{
    bool write = false;
    {
        std::lock_guard lock(mutex_);
        spillBehind_ = spillBehind_ || keptChanged;
        write = spillBehind_ && arrivals_.empty();
        if (write)
            spillBehind_ = false;
    }
    if (write)
        saveSpill();
}

void VORTalkReceivedStore::settle(std::vector<Received> batch, const StoreOutcome& outcome,
                                  const std::vector<fd::Ref<VORTalkData>>& retriedFrom)
{
    const std::vector<bool>& stored = outcome.stored;
    const bool retried = !retriedFrom.empty();
    bool anyStored = false;
    bool anyRefused = false;
    bool lost = false;
    // A try of the kept ones that stores goes on with the rest at once.
    bool moreKept = false;
    // What the screens get, which they change on the main thread: a stored
    // message itself (nothing here touches it again), a kept one as a copy.
    std::vector<fd::Ref<VORTalkData>> shown;
    {
        std::lock_guard lock(mutex_);
        if (retried) {
            // The kept message is the one of record: its receipt may have gone with the spill.
            for (std::size_t i = 0; i < batch.size(); ++i)
                for (const Received& kept : unstored_)
                    if (retriedFrom[i] == kept.talk)
                        batch[i].receipt = kept.receipt;
            std::erase_if(unstored_, [&](const Received& kept) {
                for (std::size_t i = 0; i < batch.size(); ++i)
                    if (stored[i] && retriedFrom[i] == kept.talk)
                        return true;
                return false;
            });
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            anyStored = anyStored || stored[i];
            if (retried)
                continue;
            if (stored[i]) {
                shown.push_back(batch[i].talk);
                continue;
            }
            anyRefused = true;
            if (unstored_.size() < kChatMaxUnstored) {
                shown.push_back(batch[i].talk->copy());
                unstored_.push_back(batch[i]);
                continue;
            }
            // Shown only: unread until the chat shows it, though never stored.
            lost = true;
            const VORTalkData& talk = *batch[i].talk;
            shownOnlyUnread_[Conversation{talk.loginId.str(), talk.friendId.str()}].insert(talk.talkId);
            shown.push_back(batch[i].talk);
        }
        if (retried) {
            moreKept = anyStored && !unstored_.empty();
            if (!moreKept)
                endKeptPassLocked();
        }
        anyRefused = anyRefused || (retried && !unstored_.empty());
        if (lost && !std::exchange(unstoredLostSaid_, true)) {
            fd::logWarning("chat: %zu received messages are kept for the store already; later ones are shown only",
                           kChatMaxUnstored);
            dispatch::performOnMain([] { QandeliOSUtil::showNoticeHUD(kChatUnstoredLostNotice, nullptr); });
        }
        if (unstored_.empty())
            unstoredLostSaid_ = false;
        if (anyStored && !anyRefused)
            retryDelay_ = 0;
    }
    feedIntake(outcome);
    // The spill file follows what is kept: new ones go in, stored ones out.
    saveSpillAtBurstEnd(retried ? anyStored : std::find(stored.begin(), stored.end(), false) != stored.end());
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (stored[i])
            sendReceipt(batch[i]);
    if (retried)
        sendOwedReceipts();
    // Shown whether stored or not: the server handed them over, and only
    // this program has them now.
    for (const fd::Ref<VORTalkData>& message : shown)
        fd::NotificationCenter::defaultCenter().post(kVORTalkNewMenssageNotification, fd::Ref<fd::Object>(message));
    if (moreKept) {
        VORTalkData::writeQueue()->async([store = self()] { store->storeKeptBatch(); });
        return;
    }
    if (anyRefused) {
        scheduleRetry();
        return;
    }
    // A write went through: there may be room for the kept ones again.
    if (anyStored)
        storeUnstored();
}

void VORTalkReceivedStore::scheduleRetry()
{
    double delay = 0;
    std::uint64_t plan = 0;
    {
        std::lock_guard lock(mutex_);
        const bool idle = unstored_.empty() && spilledOnly_.empty() && intake_.state() == VORTalkIntake::State::Taking;
        if (idle || storingUnstored_)
            return;
        retryDelay_ = std::clamp(retryDelay_ * 2, kChatFirstRetry, kChatLastRetry);
        delay = retryDelay_;
        plan = ++retryPlan_;
    }
    fd::Weak<VORTalkReceivedStore> weak = self();
    dispatch::Queue::main()->after(delay, [weak, plan] {
        auto store = weak.lock();
        if (!store)
            return;
        {
            std::lock_guard lock(store->mutex_);
            if (store->retryPlan_ != plan)
                return;
        }
        store->storeUnstored();
    });
}

void VORTalkReceivedStore::sendReceipt(const Received& received)
{
    if (!received.receipt)
        return;
    // Under the lock: a receipt queued on the stream before its seal goes
    // ahead of the closing tag, one after it is owed.
    std::lock_guard lock(mutex_);
    // One the stream drops (it closed meanwhile) comes back as a failed send, and is owed then.
    if (fd::Ref<XMPPStream> stream = received.stream.lock(); stream && stream.get() != sealed_) {
        stream->sendElement(received.receipt);
        return;
    }
    owedReceipts_.push_back(OwedReceipt{received.talk->loginId.str(), received.receipt});
}

void VORTalkReceivedStore::endKeptPassLocked()
{
    storingUnstored_ = false;
    ++keptPassesEnded_;
}

void VORTalkReceivedStore::sendOwedReceipts()
{
    {
        std::lock_guard lock(mutex_);
        if (owedReceipts_.empty())
            return;
    }
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    if (auto signedIn = delegate->signedInStream())
        sendOwedReceipts(signedIn->first, signedIn->second);
}

void VORTalkReceivedStore::sendOwedReceipts(const fd::Ref<XMPPStream>& stream, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (stream.get() != sealed_)
        sendOwedReceiptsLocked(*stream, account);
}

void VORTalkReceivedStore::sendOwedReceiptsLocked(XMPPStream& stream, const std::string& account)
{
    // Another account's receipts wait for a stream of theirs.
    auto mine = std::stable_partition(owedReceipts_.begin(), owedReceipts_.end(),
                                      [&](const OwedReceipt& o) { return o.account != account; });
    for (auto it = mine; it != owedReceipts_.end(); ++it)
        stream.sendElement(it->receipt);
    owedReceipts_.erase(mine, owedReceipts_.end());
}

VORTalkReceivedStore::StoreOutcome VORTalkReceivedStore::storeReceived(const std::vector<Received>& batch)
{
    StoreOutcome outcome;
    auto helper = VORDBHelper::shareDBHelper();
    const fd::Class& cls = VORTalkData::staticClass();
    std::vector<bool> stored(batch.size(), false);
    // Which took their id in this transaction: only those lose it with it.
    std::vector<bool> drawn(batch.size(), false);
    bool lostTransaction = false;
    // Why the store said no: a refused batch says so in one line, not in
    // each of its statements' own.
    std::string refusal;
    helper->executeDB([&](SqlDatabase* db) {
        if (!db) {
            refusal = "the store cannot be opened";
            outcome.code = SQLITE_CANTOPEN;
            return;
        }
        const bool logs = db->logsErrors();
        db->setLogsErrors(false);
        const bool began = db->beginTransaction();
        // A lock that kept the transaction from beginning is the refusal's
        // cause, whatever the statements after it say.
        const int beginCode = began ? SQLITE_OK : db->lastErrorCode();
        // One draw of the running ids for the batch.
        const int unnumbered = static_cast<int>(std::count_if(
            batch.begin(), batch.end(), [](const Received& received) { return received.talk->talkId == 0; }));
        std::string drawRefusal;
        auto next = static_cast<std::uint32_t>(helper->newIdsforTable(cls, unnumbered, &drawRefusal));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            VORTalkData& talk = *batch[i].talk;
            if (talk.talkId == 0 && next != 0) {
                talk.talkId = next++;
                drawn[i] = true;
            }
            stored[i] = talk.talkId != 0 && helper->insertToDB(batch[i].talk);
            if (!stored[i] && refusal.empty()) {
                refusal = talk.talkId == 0 ? drawRefusal : db->lastErrorMessage();
                outcome.code = beginCode != SQLITE_OK ? beginCode : db->lastErrorCode();
                outcome.trouble = sqliteTroubleOf(db->sqliteHandle(), outcome.code).value_or(outcome.trouble);
            }
            // A full disk can end the whole transaction: what follows would
            // run outside it, and what went before is gone.
            if (!stored[i] && began && sqlite3_get_autocommit(db->sqliteHandle())) {
                lostTransaction = true;
                break;
            }
        }
        if (began && !lostTransaction && !db->commit()) {
            refusal = db->lastErrorMessage();
            outcome.code = db->lastErrorCode();
            outcome.trouble = sqliteTroubleOf(db->sqliteHandle(), outcome.code).value_or(outcome.trouble);
            // A failed commit may have ended the transaction itself.
            if (!sqlite3_get_autocommit(db->sqliteHandle()))
                db->rollback();
            lostTransaction = true;
        }
        db->setLogsErrors(logs);
    });
    if (lostTransaction)
        std::fill(stored.begin(), stored.end(), false);
    if (const auto refused = static_cast<std::size_t>(std::count(stored.begin(), stored.end(), false)))
        fd::logWarning("chat: the store refused %zu of %zu received messages (%s); they are kept for another try",
                       refused, batch.size(), refusal.c_str());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        VORTalkData& talk = *batch[i].talk;
        // An id drawn in a transaction that did not last is drawn again by
        // the next message: the one kept here takes an id of its own. It was
        // drawn just now, so nobody has seen the message under it; an id a
        // retry's message was shown with stays (it was kept for it).
        if (!stored[i] && (talk.talkId == 0 || (lostTransaction && drawn[i])))
            talk.talkId = provisionalTalkId();
    }
    // A refusal that named no code of its own (an id draw's) is the store's all the same.
    if (std::find(stored.begin(), stored.end(), false) != stored.end() && outcome.code == SQLITE_OK)
        outcome.code = SQLITE_ERROR;
    outcome.stored = std::move(stored);
    return outcome;
}

VORTalkReceivedStore::StoreOutcome VORTalkReceivedStore::probeWrite()
{
    auto helper = VORDBHelper::shareDBHelper();
    helper->reopenWhenUnwritable();
    StoreOutcome outcome;
    helper->executeDB([&](SqlDatabase* db) {
        if (!db) {
            outcome.code = SQLITE_CANTOPEN;
            return;
        }
        const bool logs = db->logsErrors();
        db->setLogsErrors(false);
        // Id 0 is no message's: the row goes again in the same transaction,
        // whose commit still writes the pages it touched.
        const std::string table = sqlIdentifier(VORTalkData::getTableName());
        // The first step that fails says why.
        const auto step = [&](bool done) {
            if (!done && outcome.code == SQLITE_OK)
                outcome.code = db->lastErrorCode() == SQLITE_OK ? SQLITE_ERROR : db->lastErrorCode();
            return done;
        };
        const bool written = step(db->beginTransaction()) &&
                             step(helper->createTableWithModelClass(VORTalkData::staticClass())) &&
                             step(db->executeUpdate("insert into " + table + " (talkId) values (0)")) &&
                             step(db->executeUpdate("delete from " + table + " where talkId=0")) && step(db->commit());
        if (!written) {
            outcome.trouble = sqliteTroubleOf(db->sqliteHandle(), outcome.code).value_or(outcome.trouble);
            if (!sqlite3_get_autocommit(db->sqliteHandle()))
                db->rollback();
        }
        db->setLogsErrors(logs);
    });
    return outcome;
}

} // namespace tov
