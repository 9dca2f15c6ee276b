// Session results become the caller's block; received messages become
// notifications on the main thread and are acknowledged after them.
#include "push/mqtt/VuMqttService.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "foundation/Date.h"
#include "push/mqtt/VuAliasService.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuUserDefauts.h"
#include "push/mqtt/VuValues.h"
#include "support/json/JXDeserializing.h"

#include <cstdlib>

namespace tov {

namespace {

// Turns client operations into requests on one MQTT session and routes the session's answers back.
// A request's block is stored under its id before the session is called; the result returns
// through sessionHandleMessageId to handleResult, which calls the block and drops the entry.
// Session events drive the connection flags, and the owner hears of changes through its callbacks.
// The session gets its run loop in setup, and close does nothing unless setup has run. Incoming
// messages are sorted by topic into alias replies, presence events and ordinary messages.
constexpr const char* kReportPrefix = "$$yreport/";


} // namespace

// ---- VuMqttCallback ----

VuMqttCallback::VuMqttCallback(Kind kind, Block block)
    : msgId_(generateNewMessageId()), kind_(kind), block_(std::move(block))
{
}

// The kind and the block type must agree, because handleResult uses the kind to choose which
// variant alternative to read.
fd::Ref<VuMqttCallback> VuMqttCallback::initWithResultBlock(VuSuccBlock block)
{
    return fd::make<VuMqttCallback>(Kind::Result, std::move(block));
}

fd::Ref<VuMqttCallback> VuMqttCallback::initWithStringResultBlock(VuObjectBlock block)
{
    return fd::make<VuMqttCallback>(Kind::String, std::move(block));
}

fd::Ref<VuMqttCallback> VuMqttCallback::initWithArrayResultBlock(VuArrayBlock block)
{
    return fd::make<VuMqttCallback>(Kind::Array, std::move(block));
}

fd::Ref<VuMqttCallback> VuMqttCallback::initWithArrayCountResultBlock(VuListBlock block)
{
    return fd::make<VuMqttCallback>(Kind::ArrayCount, std::move(block));
}

std::uint64_t VuMqttCallback::generateNewMessageId()
{
    auto millis = static_cast<std::uint64_t>(fd::Date::now().secondsSince1970 * 1000.0);
    // The shift leaves 41 bits for the milliseconds and keeps the random part below them, so ids
    // from a later millisecond are larger. With millis 1 and a random part of 5 the id is 8388608
    // + 5 = 8388613.
    return (millis << 23) | (static_cast<std::uint64_t>(std::rand()) & 0x7FFFFF);
}

// ---- VuMqttService ----

VuMqttService::VuMqttService(fd::Weak<VuMqttServiceOwner> owner) : owner_(std::move(owner))
{
    sendingRequestDict_.reserve(10);
    auto micros = static_cast<std::uint64_t>(fd::Date::now().secondsSince1970 * 1e6);
    // Folding the upper half into the lower lets both halves affect the seed, although the cast
    // keeps only the low bits.
    std::srand(static_cast<unsigned>(micros ^ (micros >> 32)));
}

// Construction takes two steps because the session needs a weak reference to its delegate, which
// exists only once the service is held by a strong one. A service built by the constructor alone
// has no session, and its operations dereference that pointer.
fd::Ref<VuMqttService> VuMqttService::make(fd::Weak<VuMqttServiceOwner> owner, MQTTWireProfile profile)
{
    auto service = fd::make<VuMqttService>(std::move(owner));
    service->mqttSession_ = MQTTSession::initWithDelegate(fd::Weak<MQTTSessionDelegate>(service), profile);
    return service;
}

VuMqttService::~VuMqttService()
{
    // As close does: every block still waiting hears that its request was dropped.
    auto pending = std::move(sendingRequestDict_);
    // Array requests are covered by the VuObjectBlock branch, since both block types are the same
    // variant alternative. The blocks run directly on the thread that releases the service.
    for (auto& [id, callback] : pending) {
        const VuMqttCallback::Block& block = callback->block();
        if (auto* b = std::get_if<VuSuccBlock>(&block))
            VuCallSuccBlock(*b, VuErrorNotSetup, std::nullopt, id);
        else if (auto* o = std::get_if<VuObjectBlock>(&block))
            VuCallObjectBlock(*o, fd::Value(), VuErrorNotSetup, std::nullopt, id);
        else if (auto* l = std::get_if<VuListBlock>(&block))
            VuCallListBlock(*l, fd::Value(), 0, VuErrorNotSetup, std::nullopt, id);
    }
}

// Must be called on the client thread, because the session is attached to the run loop of the
// calling thread. Further calls do nothing until close resets the flag.
void VuMqttService::setup()
{
    if (setuped_)
        return;
    setuped_ = true;
    mqttSession_->setupWithRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
}

void VuMqttService::connect()
{
    if (connectionStarted_)
        return;
    // Set before the host lookup: disconnect returns at once while this flag is false, so a failed
    // lookup would otherwise never reach the owner.
    connectionStarted_ = true;
    auto owner = owner_.lock();
    fd::Ref<VuUserDefauts> credentials = owner ? owner->userDefauts() : nullptr;
    // Without an owner or stored credentials, the client id, user name and password are passed as
    // empty strings.
    mqttSession_->setClientId(credentials ? credentials->clientId().value_or("") : "",
                              credentials ? credentials->username().value_or("") : "",
                              credentials ? credentials->passwd().value_or("") : "", kKeepAlive, true);
    std::string host;
    std::uint16_t port = 0;
    std::string peerName;
    // The lookup also fills connTrackInfo_, which is reported once the broker accepts the
    // connection.
    if (!owner || !owner->getMqttHost(host, port, peerName, connTrackInfo_)) {
        disconnect();
        return;
    }
    // The broker is reached over verified TLS, checked against the name it was looked up by.
    mqttSession_->connectToHost(host, port, true, peerName);
}

// Ends the current connection attempt or connection, and tells the owner once for each connect.
void VuMqttService::disconnect()
{
    if (!connectionStarted_)
        return;
    // Both flags are cleared before the session and the owner are called. A close event raised by
    // the session's own disconnect then returns early, and the owner sees a service that is
    // already disconnected.
    connectionStarted_ = false;
    mqttConnected_ = false;
    // The owner may drop its reference during the callback, so this one keeps the service alive
    // until the method returns.
    auto keepSelf = shared_from_this();
    mqttSession_->disconnect();
    if (auto owner = owner_.lock())
        owner->mqttServiceDisconnected(*this);
}

// Closes the session first, then lets disconnect reset the flags and inform the owner. If no
// connection was started, the owner hears nothing. Afterwards setup can run again.
void VuMqttService::close()
{
    if (!setuped_)
        return;
    setuped_ = false;
    mqttSession_->close();
    disconnect();
}

// Without an accepted connection the ping is silently skipped.
void VuMqttService::ping()
{
    if (mqttConnected_)
        mqttSession_->ping();
}

// Files the callback under its id and returns the id for the session call. Ids must be unique
// among waiting requests, as an equal key replaces the entry.
std::uint64_t VuMqttService::keep(fd::Ref<VuMqttCallback> callback)
{
    // Read before the move, which leaves callback empty.
    std::uint64_t id = callback->msgId();
    sendingRequestDict_[id] = std::move(callback);
    return id;
}

void VuMqttService::subscribeToTopic(const std::string& topic, std::uint8_t qos, VuSuccBlock block)
{
    // Stored before the session is called, so a result reported during that call still finds its
    // block. The other requests keep this order too.
    std::uint64_t id = keep(VuMqttCallback::initWithResultBlock(std::move(block)));
    mqttSession_->subscribeToTopic(topic, qos, id);
}

void VuMqttService::unsubscribeTopic(const std::string& topic, VuSuccBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithResultBlock(std::move(block)));
    mqttSession_->unsubscribeTopic(topic, id);
}

// A null block is allowed: the entry is stored all the same and its result is simply not passed
// on. A qos other than 1 or 2 is sent at most once.
void VuMqttService::publishData(std::vector<std::uint8_t> data, const std::string& topic, std::uint8_t qos,
                                bool retain, VuSuccBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithResultBlock(std::move(block)));
    if (qos == 2)
        mqttSession_->publishDataExactlyOnce(data, topic, retain, id);
    else if (qos == 1)
        mqttSession_->publishDataAtLeastOnce(data, topic, retain, id);
    else
        mqttSession_->publishDataAtMostOnce(data, topic, retain, id);
}

void VuMqttService::publish2Data(std::vector<std::uint8_t> data, const std::string& topic,
                                 std::optional<std::vector<std::uint8_t>> apnPayload, VuSuccBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithResultBlock(std::move(block)));
    // A missing payload stays nullopt, while an empty one becomes a span of length zero. The span
    // only views apnPayload, which lives until this method returns.
    std::optional<std::span<const std::uint8_t>> payload;
    if (apnPayload)
        payload = std::span<const std::uint8_t>(*apnPayload);
    mqttSession_->publish2Data(data, topic, payload, id);
}

// The String kind makes handleResult accept only text or nil as the answer.
void VuMqttService::getStatusOfAlias(const std::string& alias, VuObjectBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithStringResultBlock(std::move(block)));
    mqttSession_->getStatusOfAlias(alias, id);
}

// The answer must be a VuArraryCount object, from which handleResult takes both the list and the
// count for the block.
void VuMqttService::getAliasListOfTopic(const std::string& topic, VuListBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithArrayCountResultBlock(std::move(block)));
    mqttSession_->getAliasListOfTopic(topic, id);
}

// Shares its block type with getStatusOfAlias; the Array kind alone makes handleResult insist on
// an array.
void VuMqttService::getTopicList(const std::string& alias, VuArrayBlock block)
{
    std::uint64_t id = keep(VuMqttCallback::initWithArrayResultBlock(std::move(block)));
    mqttSession_->getTopicList(alias, id);
}

// The name is appended to the report prefix, so "conn_track" goes to "$$yreport/conn_track". It is
// sent with qos 0 and no block, so the outcome goes unreported.
void VuMqttService::innerReport(const std::string& name, std::vector<std::uint8_t> data)
{
    publishData(std::move(data), kReportPrefix + name, 0, false, nullptr);
}

// ---- session delegate ----

void VuMqttService::sessionHandleEvent(MQTTSession&, int event)
{
    // Owner callbacks below may release the service while this method still uses its members.
    auto keepSelf = shared_from_this();
    switch (event) {
    case MQTTSession::EventConnected:
        VuLog(4, "connected");
        // A repeated connected event neither notifies the owner again nor sends a second report.
        if (!mqttConnected_) {
            mqttConnected_ = true;
            if (auto owner = owner_.lock())
                owner->mqttServiceConnected(*this);
            innerReport("conn_track", connTrackInfo_);
        }
        return;
    case MQTTSession::EventRefused:
        VuLog(4, "connection refused");
        // The credentials learn of the refusal before disconnect informs the owner, so whatever
        // the owner does next already sees their updated state.
        if (auto owner = owner_.lock())
            if (auto credentials = owner->userDefauts())
                credentials->onLoginRefused();
        disconnect();
        return;
    case MQTTSession::EventClosed:
        VuLog(4, "connection closed");
        // Does nothing when the close was started from this side, because disconnect has already
        // cleared connectionStarted_.
        disconnect();
        return;
    case MQTTSession::EventError:
        VuLog(4, "connection error");
        disconnect();
        return;
    case MQTTSession::EventProtocolError:
        // A broker that does not answer CONNECT with CONNACK is treated as a
        // failed connection, so the manager's back-off takes over.
        VuLog(4, "protocol error");
        disconnect();
        return;
    default:
        return;
    }
}

// Translates the session's result codes into the client's. A request that could not be sent gets
// VuErrorNotSetup, the code the destructor also uses, and unknown results become VuErrorInternal.
void VuMqttService::sessionHandleMessageId(MQTTSession&, std::uint64_t msgId, int resultCode,
                                           const fd::Value& argument, const std::optional<std::string>& errorDesc)
{
    long code = 0;
    switch (resultCode) {
    case MQTTSession::ResultSuccess:
        code = VuErrorSucc;
        break;
    case MQTTSession::ResultTimedOut:
        code = VuErrorTimeout;
        break;
    case MQTTSession::ResultNotSent:
        code = VuErrorNotSetup;
        break;
    case MQTTSession::ResultRefused:
        code = VuErrorIllegalArguments;
        break;
    default:
        code = VuErrorInternal;
        break;
    }
    handleResult(code, msgId, argument, errorDesc);
}

void VuMqttService::handleResult(long code, std::uint64_t msgId, const fd::Value& argument,
                                 const std::optional<std::string>& errorDesc)
{
    auto it = sendingRequestDict_.find(msgId);
    // An id that is no longer waiting, such as one already answered, is ignored.
    if (it == sendingRequestDict_.end())
        return;
    // This reference keeps the callback and its block alive even if the block changes the map
    // while running.
    fd::Ref<VuMqttCallback> callback = it->second;
    // A timeout is reported as a network error when the owner sees no network (status 0); with
    // status 1 or 2 it stays a timeout.
    if (code == VuErrorTimeout) {
        auto owner = owner_.lock();
        if (owner && owner->reachabilityStatus() == 0)
            code = VuErrorNetwork;
    }
    VuLog(4, "VuRequest finished for msgid(%llu) with error code(%ld)", static_cast<unsigned long long>(msgId), code);
    auto illegal = [&] {
        VuLog(1, "request result with illegal arg[%s]", argument.description().c_str());
    };
    const VuMqttCallback::Block& block = callback->block();
    switch (callback->kind()) {
    case VuMqttCallback::Kind::Result:
        VuCallSuccBlock(std::get<VuSuccBlock>(block), code, errorDesc, msgId);
        break;
    case VuMqttCallback::Kind::String:
    case VuMqttCallback::Kind::Array: {
        const VuObjectBlock& b = std::get<VuObjectBlock>(block);
        // Nil fits either kind, so a failure without an object keeps its own code and description.
        bool fits = argument.isNil() ||
                    (callback->kind() == VuMqttCallback::Kind::String ? argument.isText() : argument.isArray());
        if (fits) {
            VuCallObjectBlock(b, argument, code, errorDesc, msgId);
        } else {
            // An answer of the wrong type replaces the reported code, even success, with
            // VuErrorInternal and drops the description, so the block never receives an unexpected
            // type.
            illegal();
            VuCallObjectBlock(b, fd::Value(), VuErrorInternal, std::nullopt, msgId);
        }
        break;
    }
    case VuMqttCallback::Kind::ArrayCount: {
        const VuListBlock& b = std::get<VuListBlock>(block);
        auto list = argument.objectAs<VuArraryCount>();
        if (argument.isNil()) {
            VuCallListBlock(b, fd::Value(), 0, code, errorDesc, msgId);
        } else if (list) {
            VuCallListBlock(b, list->array, list->count, code, errorDesc, msgId);
        } else {
            illegal();
            VuCallListBlock(b, fd::Value(), 0, VuErrorInternal, std::nullopt, msgId);
        }
        break;
    }
    }
    // Erased by id rather than through the iterator: the block may have added requests, and a
    // rehash would invalidate it.
    sendingRequestDict_.erase(msgId);
}

// Qos 1 is answered with PUBACK and qos 2 with PUBCOMP; qos 0 has no acknowledgement in MQTT.
void VuMqttService::acknowledge(std::uint64_t msgId, std::uint8_t qos)
{
    if (qos == 1)
        mqttSession_->pubAckWithMessageId(msgId);
    else if (qos == 2)
        mqttSession_->pubCompWithMessageId(msgId);
}

void VuMqttService::sessionNewMessage(MQTTSession&, const MQTTBytes& data, const std::string& topic,
                                      std::uint64_t msgId, std::uint8_t qos)
{
    auto keepSelf = shared_from_this();
    auto owner = owner_.lock();
    // Alias replies go to the owner's alias service instead of being posted, and are acknowledged
    // even when there is no owner to take them.
    if (topic == VuAliasService::kAliasGetTopic) {
        if (owner)
            if (auto alias = owner->aliasService())
                alias->endRequest(nullptr, data, nullptr);
        acknowledge(msgId, qos);
        return;
    }
    // The "/p" suffix marks presence: a message on "room/p" becomes an event for topic "room".
    if (topic.size() >= 2 && topic.ends_with("/p")) {
        auto parsed = objectFromJSONData(data);
        const fd::Value* event = parsed.ok() ? &parsed.value() : nullptr;
        // Both action and alias must be text. Anything else is logged and still acknowledged
        // below, but not posted as an ordinary message.
        if (event && event->isDictionary() && (*event)["action"].isText() && (*event)["alias"].isText()) {
            std::string presenceTopic = topic.substr(0, topic.size() - 2);
            VuLog(4, "new presence message, data=%s, topic=%s, messageId=%llu",
                  fd::Value::data(std::span<const std::uint8_t>(data)).description().c_str(), topic.c_str(),
                  static_cast<unsigned long long>(msgId));
            auto presence = VuPresenceEvent::presenceEventWithAction(
                std::string((*event)["action"].text()), presenceTopic, std::string((*event)["alias"].text()),
                (*event)["timestamp"].doubleValue());
            // Waits for the main thread, so the notification has been posted before the
            // acknowledgement that follows.
            VuRunOnMainQueue(VuAsync::No, [presence] {
                VuPostNotification(kVuDidReceivePresenceNotification, fd::Value(fd::Ref<fd::Object>(presence)));
            });
        } else {
            VuLog(1, "illegal presence received: data=%s, topic=%s",
                  fd::Value::data(std::span<const std::uint8_t>(data)).description().c_str(), topic.c_str());
        }
        acknowledge(msgId, qos);
        return;
    }
    VuLog(4, "new message, data=%s, topic=%s, messageId=%llu, qosLevel=%d",
          fd::Value::data(std::span<const std::uint8_t>(data)).description().c_str(), topic.c_str(),
          static_cast<unsigned long long>(msgId), static_cast<int>(qos));
    auto message = VuMessage::VuMessageWithTopic(topic, data);
    // Weak references keep a queued acknowledgement from prolonging the life of the service or its
    // owner; if either is gone, none is sent.
    fd::Weak<fd::Object> weak = weak_from_this();
    fd::Weak<VuMqttServiceOwner> weakOwner = owner_;
    VuRunOnMainQueue(VuAsync::No, [message, weak, weakOwner, msgId, qos] {
        VuPostNotification(kVuDidReceiveMessageNotification, fd::Value(fd::Ref<fd::Object>(message)));
        if (qos == 0)
            return;
        if (auto owner = weakOwner.lock()) {
            // The block above runs on the main thread, but the session belongs to the client
            // thread, so the acknowledgement goes back there. Queuing it without waiting matters,
            // as the client thread may itself be waiting for this block to finish.
            owner->doBlockOnClientThread([weak, msgId, qos] {
                if (auto self = std::static_pointer_cast<VuMqttService>(weak.lock()))
                    self->acknowledge(msgId, qos);
            });
        }
    });
}

} // namespace tov
