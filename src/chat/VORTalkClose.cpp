// The close of the chat stream, in its steps.
#include "chat/VORTalkClose.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPStream.h"

#include <utility>

namespace tov {

fd::Ref<VORTalkClose> VORTalkClose::make(fd::Weak<Delegate> delegate)
{
    return fd::make<VORTalkClose>(Token{}, std::move(delegate));
}

VORTalkClose::VORTalkClose(Token, fd::Weak<Delegate> delegate) : delegate_(std::move(delegate)) {}

fd::Ref<VORTalkClose> VORTalkClose::self()
{
    return std::static_pointer_cast<VORTalkClose>(shared_from_this());
}

// ---- events ----

void VORTalkClose::begin(Reason reason, const fd::Ref<XMPPStream>& stream, const std::string& account)
{
    TOV_ASSERT_MAIN();
    doLoop(Input{.event = Event::Begin, .reason = reason, .stream = stream, .account = account});
}

bool VORTalkClose::park(const Credentials& credentials)
{
    TOV_ASSERT_MAIN();
    return doLoop(Input{.event = Event::SignIn, .credentials = credentials});
}

void VORTalkClose::abandon()
{
    TOV_ASSERT_MAIN();
    doLoop(Input{.event = Event::Abandon});
}

void VORTalkClose::streamDropped(const XMPPStream& stream)
{
    TOV_ASSERT_MAIN();
    {
        // No close holds a stream when none is under way.
        std::lock_guard lock(mutex_);
        if (stream_.get() != &stream)
            return;
    }
    doLoop(Input{.event = Event::Drop});
}

bool VORTalkClose::answered(const XMPPStream& stream, const XMPPIQ& iq)
{
    TOV_ASSERT_MAIN();
    if (!iq.isResultIQ() && !iq.isErrorIQ())
        return false;
    {
        // The ping's id is set while its answer is waited for only.
        std::lock_guard lock(mutex_);
        if (stream_.get() != &stream || pingId_.empty() || iq.elementID() != pingId_)
            return false;
    }
    return doLoop(Input{.event = Event::Answer});
}

// ---- readers ----

bool VORTalkClose::isRunning() const
{
    std::lock_guard lock(mutex_);
    return next_ != State::None;
}

bool VORTalkClose::waitsForAnswer() const
{
    std::lock_guard lock(mutex_);
    return next_ == State::PingComplete && !pingId_.empty();
}

fd::Ref<XMPPStream> VORTalkClose::streamFor(const std::string& account) const
{
    std::lock_guard lock(mutex_);
    // Until its closing tag the stream still takes its account's messages.
    const bool open = next_ == State::Ping || next_ == State::PingComplete || next_ == State::Settle ||
                      next_ == State::SettleComplete;
    return open && !account.empty() && account_ == account ? stream_ : nullptr;
}

// ---- the loop ----

bool VORTalkClose::doLoop(const Input& input)
{
    if (input.event == Event::Drop) {
        // Noted in every step: no closing tag goes on a stream that ended,
        // and what it brought since the answer is settled all the same.
        std::lock_guard lock(mutex_);
        streamGone_ = true;
    }
    bool taken = false;
    switch (input.event) {
    case Event::None: return false;
    case Event::Begin: taken = doBegin(input); break;
    case Event::SignIn: return doSignIn(input.credentials);
    case Event::Abandon: doAbandon(); return true;
    case Event::Drop:
    case Event::Answer:
    case Event::Bound:
    case Event::Settled:
    case Event::LetGone: taken = doStep(input.event); break;
    }
    // An event moves one step; the steps after it run on their own.
    for (bool goesOn = taken; goesOn;)
        goesOn = doStep(Event::None);
    return taken;
}

bool VORTalkClose::doBegin(const Input& input)
{
    std::lock_guard lock(mutex_);
    if (input.reason == Reason::ProgramEnd)
        ended_ = true;
    if (next_ != State::None) {
        // The close under way goes on, and nothing signs in after it.
        after_.reset();
        if (input.reason == Reason::ProgramEnd)
            reason_ = input.reason;
        return false;
    }
    ++generation_;
    reason_ = input.reason;
    stream_ = input.stream;
    account_ = input.account;
    pingId_.clear();
    streamGone_ = false;
    next_ = input.stream ? State::Ping : State::Settle;
    return true;
}

bool VORTalkClose::doSignIn(const Credentials& credentials)
{
    std::lock_guard lock(mutex_);
    if (ended_)
        return true;
    if (next_ == State::None)
        return false;
    // The last one asked for starts once the close has ended.
    after_ = credentials;
    return true;
}

void VORTalkClose::doAbandon()
{
    fd::Ref<XMPPStream> stream;
    {
        std::lock_guard lock(mutex_);
        if (next_ == State::None)
            return;
        next_ = State::None;
        ++generation_;
        stream = std::exchange(stream_, nullptr);
        account_.clear();
        pingId_.clear();
        after_.reset();
    }
    if (auto delegate = delegate_.lock(); delegate && stream)
        delegate->closeDropsStream(stream);
}

bool VORTalkClose::doStep(Event event)
{
    State state = State::None;
    {
        std::lock_guard lock(mutex_);
        state = next_;
    }
    switch (state) {
    case State::None: return false;
    case State::Ping: return doPing();
    case State::PingComplete: return doPingComplete(event);
    case State::Settle: return doSettle();
    case State::SettleComplete: return doSettleComplete(event);
    case State::ClosingTag: return doClosingTag();
    case State::ClosingTagComplete: return doClosingTagComplete(event);
    case State::SettleLast: return doSettleLast();
    case State::SettleLastComplete: return doSettleLastComplete(event);
    case State::LetGo: return doLetGo();
    case State::LetGoComplete: return doLetGoComplete(event);
    }
    return false;
}

bool VORTalkClose::doPing()
{
    fd::Ref<XMPPStream> stream;
    std::string ping = XMPPStream::generateUUID().value_or("closing");
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
        pingId_ = ping;
        next_ = State::PingComplete;
    }
    // Its answer may come as soon as it is out: the id is set first.
    if (auto delegate = delegate_.lock())
        delegate->closeSendsUnavailableAndPing(stream, ping);
    armBound();
    return false;
}

bool VORTalkClose::doPingComplete(Event event)
{
    if (event != Event::Answer && event != Event::Drop && event != Event::Bound)
        return false;
    std::lock_guard lock(mutex_);
    // A stream that is gone has no answer to wait for; what it brought is still stored first.
    pingId_.clear();
    next_ = State::Settle;
    return true;
}

bool VORTalkClose::doSettle()
{
    {
        std::lock_guard lock(mutex_);
        next_ = State::SettleComplete;
    }
    if (auto delegate = delegate_.lock())
        delegate->closeSettlesStore(completion(Event::Settled));
    return false;
}

bool VORTalkClose::doSettleComplete(Event event)
{
    if (event != Event::Settled)
        return false;
    std::lock_guard lock(mutex_);
    // A stream that ended meanwhile may have brought more since the answer.
    next_ = !stream_ ? State::LetGo : streamGone_ ? State::SettleLast : State::ClosingTag;
    return true;
}

bool VORTalkClose::doClosingTag()
{
    fd::Ref<XMPPStream> stream;
    std::string account;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
        account = account_;
        next_ = State::ClosingTagComplete;
    }
    // The receipts are queued on the stream by now: the closing tag goes after them.
    if (auto delegate = delegate_.lock())
        delegate->closeSendsClosingTag(stream, account);
    armBound();
    return false;
}

bool VORTalkClose::doClosingTagComplete(Event event)
{
    // The server's closing tag ends the connection, or the bound ends the wait for it.
    if (event != Event::Drop && event != Event::Bound)
        return false;
    std::lock_guard lock(mutex_);
    next_ = State::SettleLast;
    return true;
}

bool VORTalkClose::doSettleLast()
{
    fd::Ref<XMPPStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
        next_ = State::SettleLastComplete;
    }
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    // Sealed first: a receipt the settle writes from here on is owed, since
    // the failure of a send on a stream whose events are gone goes unheard;
    // one sent before comes back failed ahead of the settle's end.
    delegate->closeSealsStream(stream);
    // Nothing comes by the stream after this: what it brought is settled next.
    delegate->closeDropsStream(stream);
    delegate->closeSettlesStore(completion(Event::Settled));
    return false;
}

bool VORTalkClose::doSettleLastComplete(Event event)
{
    if (event != Event::Settled)
        return false;
    std::lock_guard lock(mutex_);
    next_ = State::LetGo;
    return true;
}

bool VORTalkClose::doLetGo()
{
    Reason reason = Reason::SignOut;
    {
        std::lock_guard lock(mutex_);
        reason = reason_;
        next_ = State::LetGoComplete;
    }
    if (auto delegate = delegate_.lock())
        delegate->closeLetsGo(reason, completion(Event::LetGone));
    return false;
}

bool VORTalkClose::doLetGoComplete(Event event)
{
    if (event != Event::LetGone)
        return false;
    std::optional<Credentials> next;
    fd::Ref<XMPPStream> closed;
    {
        std::lock_guard lock(mutex_);
        next_ = State::None;
        ++generation_;
        closed = std::exchange(stream_, nullptr);
        account_.clear();
        next = std::exchange(after_, std::nullopt);
    }
    // The stream goes here, on the main thread, while the queues its end waits for still run.
    closed.reset();
    if (auto delegate = delegate_.lock())
        delegate->closeEnded(next);
    return false;
}

void VORTalkClose::armBound()
{
    dispatch::Queue::main()->after(kChatCloseTimeout, completion(Event::Bound));
}

std::function<void()> VORTalkClose::completion(Event event)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    fd::Weak<VORTalkClose> weak = self();
    return [weak, generation, event] {
        auto close = weak.lock();
        if (!close)
            return;
        {
            std::lock_guard lock(close->mutex_);
            if (close->generation_ != generation)
                return;
        }
        close->doLoop(Input{.event = event});
    };
}

} // namespace tov
