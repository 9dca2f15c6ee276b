// The close of the chat stream at sign-out and at the program's end, one
// step machine: the stream goes unavailable, so that the server keeps later
// messages for the next sign-in, and pings the server; what came before the
// answer is settled by the store (stored, its receipt written); the owed
// receipts go and then the closing tag, after which the stream reads on
// until the server's own closing tag, since stanzas to its full address
// still come; the stream is sealed (no receipt goes where its failure would
// go unheard), its events go, and what came after the answer is settled;
// what could not be stored or receipted is let go with its account. The
// answer and the server's closing tag are waited for kChatCloseTimeout each
// at most; settling waits for the disk only.
//
// The close owns its state and what runs after it: the other paths of the
// transfer centre hand it their event (a sign-in asked for, a sign-out, the
// end, the end's last resort, the stream's drop, the ping's answer) and it
// decides, in doLoop alone, what the event means in the step it is in; the
// event functions only tell whether a drop or an answer is about its stream
// and ping. The last word wins: a sign-in asked for during a close starts
// when it has ended, unless a sign-out or the end comes after it. From the
// end on nothing signs in. Events come on the main thread; the readers
// (isRunning, waitsForAnswer, streamFor) may ask from any thread.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tov {

class XMPPIQ;
class XMPPStream;

// How long a close waits for the server's answer, and then for the close itself.
inline constexpr double kChatCloseTimeout = 5;

class VORTalkClose : public fd::Object {
    struct Token {
        explicit Token() = default;
    };

public:
    enum class Reason { SignOut, ProgramEnd };
    // A sign-in asked for: all three given, or a drop of the connection.
    struct Credentials {
        std::optional<std::string> jid;
        std::optional<std::string> password;
        std::optional<std::string> host;
    };

    // What the close has done by the transfer centre, on the main thread.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The stream goes unavailable and pings the server with the id.
        virtual void closeSendsUnavailableAndPing(const fd::Ref<XMPPStream>& stream, const std::string& pingId) = 0;
        // Runs `then` once what was handed to the store so far is settled.
        virtual void closeSettlesStore(std::function<void()> then) = 0;
        // The account's owed receipts, then the closing tag; no receipt goes
        // on the stream after it.
        virtual void closeSendsClosingTag(const fd::Ref<XMPPStream>& stream, const std::string& account) = 0;
        // No receipt goes on the stream from here: each is owed instead. Its
        // events go next, and with them any word of a send that failed.
        virtual void closeSealsStream(const fd::Ref<XMPPStream>& stream) = 0;
        // No more of the stream's events; its connection ends.
        virtual void closeDropsStream(const fd::Ref<XMPPStream>& stream) = 0;
        // What the store could not store or receipt goes; then `then`.
        virtual void closeLetsGo(Reason reason, std::function<void()> then) = 0;
        // The close has ended; `next`: the sign-in asked for meanwhile, if any.
        virtual void closeEnded(const std::optional<Credentials>& next) = 0;
    };

    static fd::Ref<VORTalkClose> make(fd::Weak<Delegate> delegate);
    VORTalkClose(Token, fd::Weak<Delegate> delegate);

    // ---- events ----
    // A sign-out or the end: `stream` the signed-in stream of `account`, or
    // null when none was signed in. During a close it drops the sign-in
    // asked for meanwhile; the end makes the close under way the end's.
    void begin(Reason reason, const fd::Ref<XMPPStream>& stream, const std::string& account);
    // A sign-in (or a drop) asked for: true when it is the close's to
    // decide, waiting for the end of the close under way, or refused for
    // good once the program's end has come.
    bool park(const Credentials& credentials);
    // The end's last resort when its close did not end: the stream goes now,
    // and nothing runs after.
    void abandon();
    // The stream ended.
    void streamDropped(const XMPPStream& stream);
    // An answer of the server; true when it was the ping's.
    bool answered(const XMPPStream& stream, const XMPPIQ& iq);

    // ---- readers ----
    bool isRunning() const;
    // The ping is out and its answer is awaited.
    bool waitsForAnswer() const;
    // The close's stream while it still takes the account's messages, else null.
    fd::Ref<XMPPStream> streamFor(const std::string& account) const;

    std::string className() const override { return "VORTalkClose"; }

private:
    // Where the close is: each step that waits ends in a Complete state,
    // which takes the events that move it on.
    enum class State {
        None,
        Ping,
        PingComplete,
        Settle,
        SettleComplete,
        ClosingTag,
        ClosingTagComplete,
        SettleLast,
        SettleLastComplete,
        LetGo,
        LetGoComplete,
    };
    // None: no event; the steps after the one an event moved run on their own.
    enum class Event { None, Begin, SignIn, Abandon, Answer, Drop, Bound, Settled, LetGone };
    // An event and what it brings: a begin its reason, stream and account, a
    // sign-in its credentials.
    struct Input {
        Event event = Event::None;
        Reason reason = Reason::SignOut;
        fd::Ref<XMPPStream> stream = nullptr;
        std::string account = {};
        Credentials credentials = {};
    };
    // The one place that moves the close on: decides what the event means,
    // then runs steps until one waits. True when the close took the event: a
    // sign-in it holds or refuses, a begin that starts a close, an event the
    // step waited for.
    bool doLoop(const Input& input);
    // What a begin, a sign-in and the end's last resort mean, whatever the
    // step: a begin's true when it starts a close; a sign-in's as park's.
    bool doBegin(const Input& input);
    bool doSignIn(const Credentials& credentials);
    void doAbandon();
    // The step the close is in, handed the event; true when the loop goes on.
    bool doStep(Event event);
    // Each returns true when the loop goes on at once, false when it waits.
    bool doPing();
    bool doPingComplete(Event event);
    bool doSettle();
    bool doSettleComplete(Event event);
    bool doClosingTag();
    bool doClosingTagComplete(Event event);
    bool doSettleLast();
    bool doSettleLastComplete(Event event);
    bool doLetGo();
    bool doLetGoComplete(Event event);
    // Arms the bound of the step being waited for.
    void armBound();
    // Hands `event` to the loop when it runs, unless a later completion was
    // made, or a close began or ended, since: only the step waited for now
    // is moved on.
    std::function<void()> completion(Event event);
    fd::Ref<VORTalkClose> self();

    fd::Weak<Delegate> delegate_;
    mutable std::mutex mutex_;
    State next_ = State::None;
    // Counts closes and armed bounds: a late completion of an earlier one does nothing.
    std::uint64_t generation_ = 0;
    Reason reason_ = Reason::SignOut;
    fd::Ref<XMPPStream> stream_;
    std::string account_;
    std::string pingId_;
    bool streamGone_ = false;
    // What runs after the close: the last sign-in asked for since it began.
    std::optional<Credentials> after_;
    // The program's end has come.
    bool ended_ = false;
};

} // namespace tov
