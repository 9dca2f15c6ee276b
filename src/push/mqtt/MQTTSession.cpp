// The session's flows. Rings hold ids only; a flow's packet is looked up when
// it is due, so completing a flow costs nothing beyond removing its id.
#include "push/mqtt/MQTTSession.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Timer.h"
#include "network/SocketStreamPair.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuSettings.h"
#include "push/mqtt/VuValues.h"
#include "support/json/JXDeserializing.h"

#include <algorithm>

namespace tov {

namespace {

// How long the thread pauses before it reports the end of a connection.
constexpr double kEndPause = 1.0;

// Turns the announced keep-alive into seconds between pings. 300 gives 240 and 60 gives 30. For 1
// the division yields 0, which would read as "no pings", so the result is raised to 1.
std::uint16_t pingPeriod(std::uint16_t keepAlive)
{
    if (keepAlive == 0)
        return 0; // no keep-alive, no pings
    // Exactly 60 would leave no time between pings.
    if (keepAlive <= 60)
        return std::max<std::uint16_t>(1, keepAlive / 2);
    return static_cast<std::uint16_t>(keepAlive - 60);
}

// The bytes are copied as they come, with no check that they form valid UTF-8. The explicit size
// keeps embedded zero bytes.
std::string utf8Text(std::span<const std::uint8_t> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

fd::Ref<MQTTSession> MQTTSession::initWithDelegate(fd::Weak<MQTTSessionDelegate> delegate, MQTTWireProfile profile)
{
    return fd::make<MQTTSession>(std::move(delegate), profile);
}

MQTTSession::MQTTSession(fd::Weak<MQTTSessionDelegate> delegate, MQTTWireProfile profile)
    : profile_(profile), delegate_(std::move(delegate))
{
}

MQTTSession::~MQTTSession()
{
    // The owner is going: nothing is reported, the socket and the timer just stop.
    if (timer_)
        timer_->invalidate();
    if (encoder_)
        encoder_->close();
    if (decoder_)
        decoder_->close();
}

// Takes effect once: a second call, or one without a run loop, changes nothing. The one-second
// timer started here drives every time limit of the session, so those limits are counted in ticks.
void MQTTSession::setupWithRunLoop(const fd::Ref<dispatch::RunLoop>& runLoop, std::string_view mode)
{
    if (setuped_ || !runLoop)
        return;
    runLoop_ = runLoop;
    runLoopMode_ = std::string(mode);
    // The session owns the timer, so a strong reference in the callback would form a cycle and
    // keep the session alive.
    fd::Weak<fd::Object> weak = weak_from_this();
    timer_ = dispatch::Timer::make(1.0, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        if (auto self = std::static_pointer_cast<MQTTSession>(weak.lock()))
            self->timerHandler();
    });
    runLoop_->addTimer(timer_, runLoopMode_);
    setuped_ = true;
}

// The CONNECT packet is only built here; encoderHandleEvent() writes it when the encoder of a new
// connection is first ready. A call after that point changes the packet for the next connection,
// while the ping interval changes at once.
void MQTTSession::setClientId(std::string_view clientId, std::string_view userName, std::string_view password,
                              std::uint16_t keepAlive, bool cleanSession)
{
    connectMessage_ =
        MQTTMessage::connectMessageWithClientId(clientId, userName, password, keepAlive, cleanSession, profile_);
    clientId_ = std::string(clientId);
    keepAliveInterval_ = pingPeriod(keepAlive);
}

void MQTTSession::connectToHost(const std::string& host, std::uint32_t port, bool usingSSL,
                                const std::string& peerName)
{
    // One connection at a time: while one is running, a second call is ignored, even for another
    // host. error() clears the flag, after which the session can connect again.
    if (connectionStarted_)
        return;
    connectionStarted_ = true;
    status_ = Created;
    connectTimer_ = kConnectTimeout;
    // The TLS name is the host itself unless a peer name is given.
    std::optional<net::SocketTlsSettings> tls;
    if (usingSSL)
        tls = net::SocketTlsSettings{peerName.empty() ? host : peerName};
    auto pair = net::SocketStreamPair::toHost(host, static_cast<std::uint16_t>(port), std::move(tls));
    fd::Ref<dispatch::RunLoop> loop = runLoop_ ? runLoop_ : dispatch::RunLoop::current();
    std::string mode = runLoop_ ? runLoopMode_ : std::string(dispatch::kDefaultMode);
    encoder_ = fd::make<MQTTEncoder>(pair.output, loop, mode);
    // The packet limit is read at connect time, so a later change reaches only the next
    // connection's decoder.
    decoder_ = fd::make<MQTTDecoder>(pair.input, loop, mode,
                                     maxPacketLength_.value_or(VuSettings::current().maxPacketLength));
    auto self = std::static_pointer_cast<MQTTSession>(shared_from_this());
    // The delegates are set before the streams open, so that the first event already has a
    // receiver. They are weak because the session owns both codecs.
    encoder_->setDelegate(fd::Weak<MQTTEncoderDelegate>(self));
    decoder_->setDelegate(fd::Weak<MQTTDecoderDelegate>(self));
    encoder_->open();
    decoder_->open();
}

void MQTTSession::disconnect()
{
    if (connectionStarted_)
        error(EventClosed);
}

// Every end of a connection comes through here. Flows and queued packets are left alone: they wait
// for a later connection until their deadline passes. The calling thread blocks for kEndPause
// before the delegate is told.
void MQTTSession::error(int event)
{
    if (!connectionStarted_)
        return;
    // Cleared before anything is closed, so a nested call returns at once and the delegate hears
    // of one end per connection. It also lets the delegate call connectToHost() from within the
    // event.
    connectionStarted_ = false;
    if (encoder_)
        encoder_->close();
    if (decoder_)
        decoder_->close();
    // With the pointers gone, late events from these codecs fail the identity checks in the
    // handlers and cannot disturb the next connection.
    encoder_.reset();
    decoder_.reset();
    status_ = Ended;
    dispatch::Semaphore pause(0);
    (void)pause.wait(kEndPause);
    auto delegate = delegate_.lock();
    if (delegate && delegate->handlesEvents())
        delegate->sessionHandleEvent(*this, event);
}

void MQTTSession::close()
{
    if (!setuped_)
        return;
    // Cleared before the reports below, so a request the delegate makes from within one is
    // answered with ResultNotSent and not added to the rings being emptied.
    setuped_ = false;
    // Starts at the slot due next, so requests are reported in order of deadline. With 4 slots and
    // ticks_ at 6 the order would be 3, 0, 1, 2; the current slot comes last because it holds
    // deadlines a full round away.
    for (std::uint32_t k = 1; k <= kTimeoutSlots; ++k)
        expireSlot((ticks_ + k) % kTimeoutSlots, ResultNotSent);
    for (auto& slot : retryRing_)
        slot.clear();
    // What can remain are packets without a flow and ids of finished flows, and neither has a
    // result left to report.
    blockedQueue_.clear();
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    disconnect();
}

// When the encoder is busy nothing is reset, so idleTimer_ stays over the interval and the next
// tick tries again.
void MQTTSession::ping()
{
    if (status_ != Connected || !encoder_ || encoder_->status() != MQTTEncoder::Ready)
        return;
    encoder_->encodeMessage(*MQTTMessage::pingreqMessage());
    idleTimer_ = 0;
    // A ping sent while an answer is still awaited must not extend the running time limit.
    if (pingTimer_ == 0)
        pingTimer_ = kPingTimeout;
}

void MQTTSession::report(std::uint64_t msgId, int code, const fd::Value& argument,
                         const std::optional<std::string>& errorDesc)
{
    if (auto delegate = delegate_.lock())
        delegate->sessionHandleMessageId(*this, msgId, code, argument, errorDesc);
}

// ---- requests ----

void MQTTSession::tracked(fd::Ref<MQTTMessage> message, std::uint64_t msgId)
{
    // Each early return below reports a result first, so the delegate may be called back before
    // the request method returns.
    if (!setuped_) {
        report(msgId, ResultNotSent);
        return;
    }
    // The factories answer null when a topic or data field is too long for its 16-bit count.
    if (!message) {
        report(msgId, ResultRefused);
        return;
    }
    // Checked before any state changes, so a refused request leaves an earlier flow with the same
    // id in place.
    if (auto why = refusal(*message)) {
        report(msgId, ResultRefused, fd::Value(), why);
        return;
    }
    // A reused id replaces the earlier flow without a report. Its id must leave both rings, or the
    // old deadline would end the new request early.
    if (auto old = txFlow(msgId)) {
        unschedule(msgId, *old);
        auto& slot = timeoutRing_[old->timeoutTick() % kTimeoutSlots];
        slot.erase(std::remove(slot.begin(), slot.end(), msgId), slot.end());
    }
    // The deadline falls in the slot of the current tick, which comes round again after
    // kTimeoutSlots ticks. The flow keeps this deadline through retries and through the change
    // from PUBLISH to PUBREL.
    std::uint32_t deadline = ticks_ + kTimeoutSlots;
    auto flow = MQttTxFlow::flowWithMsg(message, deadline);
    txFlows_[msgId] = flow;
    timeoutRing_[deadline % kTimeoutSlots].push_back(msgId);
    send(message, msgId, flow);
}

void MQTTSession::send(const fd::Ref<MQTTMessage>& message, std::uint64_t msgId, const fd::Ref<MQttTxFlow>& flow)
{
    // A retry may find its id still queued from before; removing it first keeps an id in the queue
    // at most once.
    if (msgId != 0)
        removeBlockedId(msgId);
    // Nothing but CONNECT goes out before CONNACK: requests wait in the queue.
    if (status_ == Connected && encoder_ && encoder_->status() == MQTTEncoder::Ready) {
        // Both expressions name the same slot, since adding kRetrySlots does not change the
        // remainder. unschedule() relies on this to find the id from the stored tick.
        if (msgId != 0 && flow) {
            flow->setRetryTick(ticks_ + kRetrySlots);
            retryRing_[ticks_ % kRetrySlots].insert(msgId);
        }
        // Holds the session through the write, in case that leads to error() and the delegate
        // drops its last reference.
        auto keep = shared_from_this();
        encoder_->encodeMessage(*message);
        return;
    }
    // A tracked request queues its id, so the packet written later is the one the flow holds by
    // then. An untracked packet has no flow to look up and is queued itself.
    if (msgId != 0 && flow)
        blockedQueue_.emplace_back(msgId);
    else
        blockedQueue_.emplace_back(message);
}

std::optional<std::string> MQTTSession::refusal(const MQTTMessage& message) const
{
    if (!message.fitsOnWire())
        return "the packet is longer than MQTT allows";
    // The queue limit counts only for a request that would have to wait. Acknowledgements and
    // retries do not pass through this check, so the queue can grow beyond kMaxQueuedPackets.
    const bool sendsNow = status_ == Connected && encoder_ && encoder_->status() == MQTTEncoder::Ready;
    if (!sendsNow && blockedQueue_.size() >= kMaxQueuedPackets)
        return "the outgoing queue is full";
    return std::nullopt;
}

void MQTTSession::sendUntracked(const fd::Ref<MQTTMessage>& message)
{
    send(message, 0, nullptr);
}

// Writes at most one packet per call; the encoder's next ready event brings the following one. Ids
// whose flow has ended in the meantime yield no packet and are skipped.
void MQTTSession::drainOneBlocked()
{
    // An entry is taken only when the encoder can write it, so none is lost.
    while (encoder_ && encoder_->status() == MQTTEncoder::Ready && !blockedQueue_.empty()) {
        // This refers into the queue, so the packet is copied out before pop_front() destroys the
        // entry.
        const Entry& entry = blockedQueue_.front();
        fd::Ref<MQTTMessage> message;
        if (auto* packet = std::get_if<fd::Ref<MQTTMessage>>(&entry)) {
            message = *packet;
        } else if (auto flow = txFlow(std::get<std::uint64_t>(entry))) {
            message = flow->msg();
        }
        blockedQueue_.pop_front();
        if (message) {
            auto keep = shared_from_this();
            encoder_->encodeMessage(*message);
            return;
        }
    }
}

void MQTTSession::removeBlockedId(std::uint64_t msgId)
{
    blockedQueue_.erase(std::remove_if(blockedQueue_.begin(), blockedQueue_.end(),
                                       [msgId](const Entry& e) {
                                           auto* id = std::get_if<std::uint64_t>(&e);
                                           return id && *id == msgId;
                                       }),
                        blockedQueue_.end());
}

void MQTTSession::unschedule(std::uint64_t msgId, const MQttTxFlow& flow)
{
    // A retry tick of 0 means the flow is not in the retry ring.
    if (flow.retryTick() != 0)
        retryRing_[flow.retryTick() % kRetrySlots].erase(msgId);
}

fd::Ref<MQttTxFlow> MQTTSession::txFlow(std::uint64_t msgId) const
{
    auto it = txFlows_.find(msgId);
    return it == txFlows_.end() ? nullptr : it->second;
}

// Ends a flow without reporting it. Callers do this before report(), so the delegate can reuse the
// id inside the callback. An id left in the outgoing queue is harmless, as drainOneBlocked() finds
// no flow for it.
void MQTTSession::complete(std::uint64_t msgId)
{
    auto flow = txFlow(msgId);
    if (!flow)
        return;
    unschedule(msgId, *flow);
    auto& slot = timeoutRing_[flow->timeoutTick() % kTimeoutSlots];
    slot.erase(std::remove(slot.begin(), slot.end(), msgId), slot.end());
    txFlows_.erase(msgId);
}

void MQTTSession::expireSlot(std::uint32_t slot, int code)
{
    // The slot is emptied before the reports, because a request made from within one gets a
    // deadline in this same slot and would otherwise change the list being walked.
    std::vector<std::uint64_t> ids = std::move(timeoutRing_[slot]);
    timeoutRing_[slot].clear();
    for (std::uint64_t id : ids) {
        if (auto flow = txFlow(id)) {
            removeBlockedId(id);
            unschedule(id, *flow);
            txFlows_.erase(id);
        }
        report(id, code);
    }
}

void MQTTSession::subscribeToTopic(std::string_view topic, std::uint8_t qos, std::uint64_t msgId)
{
    tracked(MQTTMessage::subscribeMessageWithMessageId(msgId, topic, qos, profile_), msgId);
}

void MQTTSession::unsubscribeTopic(std::string_view topic, std::uint64_t msgId)
{
    tracked(MQTTMessage::unsubscribeMessageWithMessageId(msgId, topic, profile_), msgId);
}

void MQTTSession::publishDataAtMostOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                                        std::uint64_t msgId)
{
    if (!setuped_) {
        report(msgId, ResultNotSent);
        return;
    }
    auto message = MQTTMessage::publishMessageWithData(data, topic, retain);
    if (!message) {
        report(msgId, ResultRefused);
        return;
    }
    if (auto why = refusal(*message)) {
        report(msgId, ResultRefused, fd::Value(), why);
        return;
    }
    sendUntracked(message);
    // QoS 0 has no acknowledgement, so success here means that the packet was written or queued,
    // not that it arrived.
    report(msgId, ResultSuccess);
}

void MQTTSession::publishDataAtLeastOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                                         std::uint64_t msgId)
{
    tracked(MQTTMessage::publishMessageWithData(data, topic, 1, msgId, retain, false, profile_), msgId);
}

// The result comes only after the whole exchange: handlePubrec() swaps the flow's PUBLISH for a
// PUBREL, and handlePubcomp() completes it.
void MQTTSession::publishDataExactlyOnce(std::span<const std::uint8_t> data, std::string_view topic, bool retain,
                                         std::uint64_t msgId)
{
    tracked(MQTTMessage::publishMessageWithData(data, topic, 2, msgId, retain, false, profile_), msgId);
}

void MQTTSession::getStatusOfAlias(std::string_view alias, std::uint64_t msgId)
{
    tracked(MQTTExtensionMessage::getStatusMessageWithMessageId(msgId, alias), msgId);
}

void MQTTSession::getAliasListOfTopic(std::string_view topic, std::uint64_t msgId)
{
    tracked(MQTTExtensionMessage::getAliasListMessageWithMessageId(msgId, topic), msgId);
}

void MQTTSession::getTopicList(std::string_view alias, std::uint64_t msgId)
{
    tracked(MQTTExtensionMessage::getTopicListMessageWithMessageId(msgId, alias), msgId);
}

void MQTTSession::publish2Data(std::span<const std::uint8_t> data, std::string_view topic,
                               std::optional<std::span<const std::uint8_t>> apnPayload, std::uint64_t msgId)
{
    tracked(MQTTExtensionMessage::getPubish2MessageWithMessageId(msgId, data, topic, apnPayload), msgId);
}

// handlePublish() passes a QoS 1 message on without acknowledging it; the PUBACK goes out when
// this is called.
void MQTTSession::pubAckWithMessageId(std::uint64_t msgId)
{
    sendUntracked(MQTTMessage::pubackMessageWithMessageId(msgId, profile_));
}

void MQTTSession::pubCompWithMessageId(std::uint64_t msgId)
{
    // Remembers the id as finished, overwriting the oldest entry once the ring is full. While it
    // is there, handlePubrel() answers a repeated PUBREL with another PUBCOMP, and handlePublish()
    // does not store a repeated PUBLISH again.
    compIndex_ = (compIndex_ + 1) % kIdRingSlots;
    compFlows_[compIndex_] = msgId;
    for (auto& id : processingFlows_)
        if (id == msgId)
            id = 0;
    sendUntracked(MQTTMessage::pubcompMessageWithMessageId(msgId, profile_));
}

// ---- codec events ----

void MQTTSession::encoderHandleEvent(MQTTEncoder& encoder, int event)
{
    if (&encoder != encoder_.get())
        return;
    auto keep = shared_from_this();
    if (event == MQTTEncoder::EventError) {
        error(EventError);
        return;
    }
    if (event != MQTTEncoder::EventReady)
        return;
    // The first ready event of a connection writes CONNECT directly, past the queue. Ready events
    // while Connecting do nothing; the queue starts moving when CONNACK arrives.
    if (status_ == Created) {
        if (connectMessage_)
            encoder.encodeMessage(*connectMessage_);
        status_ = Connecting;
        return;
    }
    if (status_ == Connected)
        drainOneBlocked();
}

void MQTTSession::decoderHandleEvent(MQTTDecoder& decoder, int event)
{
    if (&decoder != decoder_.get())
        return;
    auto keep = shared_from_this();
    error(event == 0 ? EventProtocolError : EventError);
}

void MQTTSession::decoderNewMessage(MQTTDecoder& decoder, const fd::Ref<MQTTMessage>& message)
{
    if (&decoder != decoder_.get())
        return;
    auto keep = shared_from_this();
    if (status_ == Connected) {
        newMessage(message);
        return;
    }
    if (status_ != Connecting)
        return;
    // The first packet must be a CONNACK of exactly two bytes, the second being the return code.
    // Anything else ends the connection.
    if (message->type() != MQTTConnack || message->bytes().size() != 2) {
        error(EventProtocolError);
        return;
    }
    std::uint8_t code = message->bytes()[1];
    if (code == 0) {
        status_ = Connected;
        pingTimer_ = 0;
        idleTimer_ = 0;
        // The longest-waiting packet goes out before the delegate hears of the connection and can
        // add requests of its own.
        drainOneBlocked();
        auto delegate = delegate_.lock();
        if (delegate && delegate->handlesEvents())
            delegate->sessionHandleEvent(*this, EventConnected);
        return;
    }
    // In MQTT, codes 2, 4 and 5 reject the client id, the credentials or the authorization, so
    // they are reported apart from other failures.
    error(code == 2 || code == 4 || code == 5 ? EventRefused : EventError);
}

// ---- timer ----

void MQTTSession::timerHandler()
{
    auto keep = shared_from_this();
    if (status_ == Created || status_ == Connecting) {
        if (connectionStarted_ && --connectTimer_ <= 0)
            error(EventError);
    } else if (status_ == Connected) {
        ++idleTimer_;
        if (keepAliveInterval_ > 0 && idleTimer_ >= keepAliveInterval_)
            ping();
        // The tick that sends a ping already counts: with a limit of 10, the connection would end
        // nine ticks later if no answer came.
        if (pingTimer_ != 0 && --pingTimer_ == 0)
            error(EventError);
    }
    ++ticks_;
    // Timeouts run before retries, so a request due for both is reported and not sent once more.
    expireSlot(ticks_ % kTimeoutSlots, ResultTimedOut);
    std::uint32_t retrySlot = ticks_ % kRetrySlots;
    // Taken out of the ring first, because send() puts an id that is written now back into this
    // same slot for the next round.
    std::unordered_set<std::uint64_t> due = std::move(retryRing_[retrySlot]);
    retryRing_[retrySlot].clear();
    for (std::uint64_t id : due) {
        auto flow = txFlow(id);
        if (!flow)
            continue;
        flow->msg()->setDupFlag();
        send(flow->msg(), id, flow);
    }
}

// ---- received packets ----

void MQTTSession::newMessage(const fd::Ref<MQTTMessage>& message)
{
    switch (message->type()) {
    case MQTTPublish:
        handlePublish(*message);
        return;
    case MQTTPuback:
        handlePuback(*message);
        return;
    case MQTTPubrec:
        handlePubrec(*message);
        return;
    case MQTTPubrel:
        handlePubrel(*message);
        return;
    case MQTTPubcomp:
        handlePubcomp(*message);
        return;
    case MQTTSuback:
        handleSuback(*message);
        return;
    case MQTTUnsuback:
        handleUnsuback(*message);
        return;
    case MQTTPingresp:
        handlePingresp(*message);
        return;
    case MQTTExtension:
        handleExtension(*message);
        return;
    default:
        VuLog(1, "unkown message[%u] received", static_cast<unsigned>(message->type()));
        return;
    }
}

// Matches an acknowledgement to its open flow and returns the id, or 0 when it should be ignored.
// Checking type and QoS keeps a PUBACK from closing a subscription or a QoS 2 publish. minLength
// must cover the id, since mqttReadMessageId() does not check the length.
std::uint64_t MQTTSession::acknowledged(const MQTTMessage& message, bool exactLength, std::size_t minLength,
                                        std::uint8_t flowType, std::optional<std::uint8_t> flowQos) const
{
    std::span<const std::uint8_t> body = message.bytes();
    if (exactLength ? body.size() != minLength : body.size() < minLength)
        return 0;
    std::uint64_t id = mqttReadMessageId(body, 0, profile_);
    if (id == 0)
        return 0;
    auto flow = txFlow(id);
    if (!flow || flow->msg()->type() != flowType || (flowQos && flow->msg()->qos() != *flowQos))
        return 0;
    return id;
}

void MQTTSession::handlePuback(const MQTTMessage& message)
{
    if (std::uint64_t id = acknowledged(message, true, mqttMessageIdSize(profile_), MQTTPublish, 1)) {
        complete(id);
        report(id, ResultSuccess);
    }
}

void MQTTSession::handlePubrec(const MQTTMessage& message)
{
    // A repeated PUBREC finds a flow that already holds a PUBREL, fails the type check and is
    // ignored.
    std::uint64_t id = acknowledged(message, true, mqttMessageIdSize(profile_), MQTTPublish, 2);
    if (id == 0)
        return;
    auto flow = txFlow(id);
    auto pubrel = MQTTMessage::pubrelMessageWithMessageId(id, profile_);
    flow->setMsg(pubrel);
    // Must come before the retry tick is cleared, since that tick tells which slot holds the id.
    unschedule(id, *flow);
    flow->setRetryTick(0);
    removeBlockedId(id);
    send(pubrel, id, flow);
}

void MQTTSession::handlePubcomp(const MQTTMessage& message)
{
    if (std::uint64_t id = acknowledged(message, true, mqttMessageIdSize(profile_), MQTTPubrel)) {
        complete(id);
        report(id, ResultSuccess);
    }
}

void MQTTSession::handleSuback(const MQTTMessage& message)
{
    // SUBACK carries bytes after the id, so only a minimum length is required; those bytes are not
    // read.
    if (std::uint64_t id = acknowledged(message, false, mqttMessageIdSize(profile_), MQTTSubscribe)) {
        complete(id);
        report(id, ResultSuccess);
    }
}

void MQTTSession::handleUnsuback(const MQTTMessage& message)
{
    if (std::uint64_t id = acknowledged(message, true, mqttMessageIdSize(profile_), MQTTUnsubscribe)) {
        complete(id);
        report(id, ResultSuccess);
    }
}

void MQTTSession::handlePingresp(const MQTTMessage&)
{
    pingTimer_ = 0;
}

void MQTTSession::handleExtension(const MQTTMessage& message)
{
    std::size_t idSize = mqttMessageIdSize(profile_);
    std::uint64_t id = acknowledged(message, false, idSize + 4, MQTTExtension);
    if (id == 0)
        return;
    // The flow ends whatever the answer says, so a failed or unreadable reply is reported once and
    // not retried.
    complete(id);
    std::span<const std::uint8_t> body = message.bytes();
    // After the id come command, status, a 16-bit length and the payload. With 8-byte ids these
    // start at 8, 9, 10 and 12; length bytes 01 02 mean 258. Bytes beyond the stated length are
    // ignored.
    unsigned command = body[idSize];
    unsigned status = body[idSize + 1];
    std::size_t length = (std::size_t(body[idSize + 2]) << 8) | body[idSize + 3];
    std::span<const std::uint8_t> payload;
    if (body.size() < idSize + 4 + length) {
        VuLog(4, "unrecognized response data got");
        // A truncated reply is treated as a failure with a local status; the payload stays empty,
        // so the error text is just "[status:255]".
        status = 255;
    } else {
        payload = body.subspan(idSize + 4, length);
    }
    if (status != 0) {
        std::string errorText = utf8Text(payload) + "[status:" + std::to_string(status) + "]";
        VuLog(4, "extension command ack failed status[%u], error[%s]", status, errorText.c_str());
        report(id, ResultFailed, fd::Value(), errorText);
        return;
    }
    // The list replies carry the request's sub-type plus one: 4 answers the topic list (3) and 6
    // the alias list (5).
    switch (command) {
    case 2:
    case 8:
    case 10:
        report(id, ResultSuccess, fd::Value(utf8Text(payload)));
        return;
    case 4:
    case 6: {
        auto parsed = objectFromJSONData(payload);
        const char* what = command == 4 ? "topic" : "alias";
        if (!parsed) {
            VuLog(1, "parse get %s list ack data with error[%s]", what, parsed.error().description().c_str());
            report(id, ResultFailed);
            return;
        }
        if (!parsed->isDictionary()) {
            VuLog(1, "parse get %s list ack data error, result is not dict", what);
            report(id, ResultFailed);
            return;
        }
        if (command == 4) {
            report(id, ResultSuccess, (*parsed)["topics"]);
            return;
        }
        auto list = fd::make<VuArraryCount>();
        fd::ArrayBuilder states;
        for (const fd::Value& alias : (*parsed)["alias"].items()) {
            if (alias.isText())
                states.add(fd::Value(fd::Ref<fd::Object>(VuUserState::userStateWithAlias(std::string(alias.text()),
                                                                                         std::nullopt))));
        }
        list->array = states.build();
        // The count is the server's own figure, not the array's size; the two can differ, as
        // entries that are not text are skipped above.
        list->count = static_cast<std::uint32_t>((*parsed)["occupancy"].unsignedLongLongValue());
        report(id, ResultSuccess, fd::Value(fd::Ref<fd::Object>(list)));
        return;
    }
    default:
        VuLog(4, "unrecognized extension command ack met command[%u]", command);
        report(id, ResultFailed);
        return;
    }
}

void MQTTSession::handlePublish(const MQTTMessage& message)
{
    auto delegate = delegate_.lock();
    // Without a receiver the packet is neither stored nor acknowledged.
    if (!delegate || !delegate->handlesMessages())
        return;
    std::span<const std::uint8_t> body = message.bytes();
    if (body.size() < 2)
        return;
    // Length bytes 00 05 put the topic at 2 to 6. With QoS above 0 and 8-byte ids, the id then
    // takes 7 to 14 and the payload starts at 15.
    std::size_t topicLength = (std::size_t(body[0]) << 8) | body[1];
    if (body.size() < 2 + topicLength)
        return;
    std::string topic = utf8Text(body.subspan(2, topicLength));
    std::span<const std::uint8_t> rest = body.subspan(2 + topicLength);
    if (message.qos() == 0) {
        delegate->sessionNewMessage(*this, MQTTBytes(rest.begin(), rest.end()), topic, 0, 0);
        return;
    }
    std::size_t idSize = mqttMessageIdSize(profile_);
    if (rest.size() < idSize)
        return;
    std::uint64_t id = mqttReadMessageId(rest, 0, profile_);
    if (id == 0)
        return;
    std::span<const std::uint8_t> payload = rest.subspan(idSize);
    if (message.qos() == 1) {
        delegate->sessionNewMessage(*this, MQTTBytes(payload.begin(), payload.end()), topic, id, 1);
        return;
    }
    // A QoS 2 message is held back until its PUBREL. It is stored only if it is not already
    // waiting, being processed or finished. PUBREC goes out in each case, because a repeat may
    // mean the earlier one was lost.
    if (!rxFlows_.contains(id) && !inRing(compFlows_, id) && !inRing(processingFlows_, id))
        rememberIncoming(id, {MQTTBytes(payload.begin(), payload.end()), topic});
    sendUntracked(MQTTMessage::pubrecMessageWithMessageId(id, profile_));
}

// Keeps the map and the arrival order in step and drops the oldest messages when full. The id must
// not be stored yet: emplace() would keep the old entry while the order list gained a second one.
void MQTTSession::rememberIncoming(std::uint64_t msgId, Incoming incoming)
{
    while (rxFlows_.size() >= kMaxPendingIncoming && !rxOrder_.empty()) {
        rxFlows_.erase(rxOrder_.front());
        rxOrder_.pop_front();
    }
    rxFlows_.emplace(msgId, std::move(incoming));
    rxOrder_.push_back(msgId);
}

void MQTTSession::handlePubrel(const MQTTMessage& message)
{
    std::span<const std::uint8_t> body = message.bytes();
    if (body.size() != mqttMessageIdSize(profile_))
        return;
    std::uint64_t id = mqttReadMessageId(body, 0, profile_);
    if (id == 0)
        return;
    auto it = rxFlows_.find(id);
    if (it != rxFlows_.end() && !inRing(compFlows_, id)) {
        // Moved out and erased before delivery, so a repeated PUBREL cannot deliver the message
        // twice.
        Incoming incoming = std::move(it->second);
        rxFlows_.erase(it);
        rxOrder_.erase(std::remove(rxOrder_.begin(), rxOrder_.end(), id), rxOrder_.end());
        // Recorded before the delegate is called, since it may call pubCompWithMessageId() from
        // within the callback, which clears this entry. Until then a repeated PUBLISH is
        // recognized here.
        processingIndex_ = (processingIndex_ + 1) % kIdRingSlots;
        processingFlows_[processingIndex_] = id;
        if (auto delegate = delegate_.lock(); delegate && delegate->handlesMessages())
            delegate->sessionNewMessage(*this, incoming.data, incoming.topic, id, 2);
        return;
    }
    // The message was completed earlier but the sender asks again, so PUBCOMP is repeated. An id
    // still being processed gets no answer yet.
    if (it == rxFlows_.end() && inRing(compFlows_, id))
        pubCompWithMessageId(id);
}

// A cleared place holds 0, so callers must rule out id 0 before asking.
bool MQTTSession::inRing(const std::array<std::uint64_t, kIdRingSlots>& ring, std::uint64_t msgId)
{
    return std::find(ring.begin(), ring.end(), msgId) != ring.end();
}

} // namespace tov
