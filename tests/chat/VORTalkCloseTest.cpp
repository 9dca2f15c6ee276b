// The close's table: each event (a sign-in as the same account, as another,
// a sign-out, the end, the end's last resort, the stream's drop, the ping's
// answer, the bound) in each step of the close, one row a cell, with what
// the close did right after the event, what it had done by its end and who
// signs in after it. A recording delegate stands in for the transfer centre;
// the bounds run on a virtual clock.
#include "chat/VORTalkClose.h"

#include "dispatch/Clock.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tov;

namespace {

constexpr const char* kAccount = "13900000003";
constexpr const char* kOther = "13900000001";

class RecordingClose : public VORTalkClose::Delegate {
public:
    void closeSendsUnavailableAndPing(const fd::Ref<XMPPStream>&, const std::string& pingId) override
    {
        calls.push_back("ping");
        ping = pingId;
    }
    void closeSettlesStore(std::function<void()> then) override
    {
        calls.push_back("settle");
        settled = std::move(then);
    }
    void closeSendsClosingTag(const fd::Ref<XMPPStream>&, const std::string& account) override
    {
        calls.push_back("closing tag " + account);
    }
    void closeSealsStream(const fd::Ref<XMPPStream>&) override { calls.push_back("seal"); }
    void closeDropsStream(const fd::Ref<XMPPStream>&) override { calls.push_back("drop stream"); }
    void closeLetsGo(VORTalkClose::Reason reason, std::function<void()> then) override
    {
        calls.push_back(reason == VORTalkClose::Reason::ProgramEnd ? "let go at the end" : "let go");
        letGone = std::move(then);
    }
    void closeEnded(const std::optional<VORTalkClose::Credentials>& next) override
    {
        calls.push_back("ended");
        signsIn = next ? next->jid.value_or("a drop") : "nobody";
    }

    std::vector<std::string> calls;
    std::string ping;
    std::function<void()> settled;
    std::function<void()> letGone;
    std::string signsIn = "(not ended)";
};

enum class Step { Answer, Store, ClosingTag, StoreLast, LetGo };
enum class Event { SignInSame, SignInOther, SignOut, End, Abandon, Drop, Answer, Bound };

const char* nameOf(Step step)
{
    switch (step) {
    case Step::Answer: return "waiting for the answer";
    case Step::Store: return "storing what came before the answer";
    case Step::ClosingTag: return "waiting for the server's closing tag";
    case Step::StoreLast: return "storing what came after the answer";
    case Step::LetGo: return "letting go";
    }
    return "";
}

const char* nameOf(Event event)
{
    switch (event) {
    case Event::SignInSame: return "a sign-in as the same account";
    case Event::SignInOther: return "a sign-in as another";
    case Event::SignOut: return "a sign-in as another, then a sign-out";
    case Event::End: return "a sign-in as another, then the end";
    case Event::Abandon: return "the end, then its last resort";
    case Event::Drop: return "the stream's drop";
    case Event::Answer: return "the ping's answer";
    case Event::Bound: return "the bound";
    }
    return "";
}

VORTalkClose::Credentials credentialsOf(const std::string& account)
{
    return {account + "@localhost", std::string("123456"), std::string("localhost")};
}

class CloseTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder = std::make_shared<RecordingClose>();
        close = VORTalkClose::make(recorder);
        stream = XMPPStream::init();
    }

    fd::Ref<XMPPIQ> answer() const { return XMPPIQ::iqWithType("result", recorder->ping); }

    // Runs the close from its start to the step.
    void reach(Step step)
    {
        close->begin(VORTalkClose::Reason::SignOut, stream, kAccount);
        if (step == Step::Answer)
            return;
        ASSERT_TRUE(close->answered(*stream, *answer()));
        if (step == Step::Store)
            return;
        std::exchange(recorder->settled, nullptr)();
        if (step == Step::ClosingTag)
            return;
        close->streamDropped(*stream);
        if (step == Step::StoreLast)
            return;
        std::exchange(recorder->settled, nullptr)();
    }

    void happen(Event event)
    {
        switch (event) {
        case Event::SignInSame: EXPECT_TRUE(close->park(credentialsOf(kAccount))); break;
        case Event::SignInOther: EXPECT_TRUE(close->park(credentialsOf(kOther))); break;
        case Event::SignOut:
            EXPECT_TRUE(close->park(credentialsOf(kOther)));
            close->begin(VORTalkClose::Reason::SignOut, nullptr, "");
            break;
        case Event::End:
            EXPECT_TRUE(close->park(credentialsOf(kOther)));
            close->begin(VORTalkClose::Reason::ProgramEnd, nullptr, "");
            break;
        case Event::Abandon:
            close->begin(VORTalkClose::Reason::ProgramEnd, nullptr, "");
            close->abandon();
            break;
        case Event::Drop: close->streamDropped(*stream); break;
        case Event::Answer: answered = close->answered(*stream, *answer()); break;
        case Event::Bound: clock.advance(kChatCloseTimeout); break;
        }
    }

    // What a server that answers and closes does, until the close has ended.
    void finish()
    {
        for (int turns = 0; close->isRunning() && turns < 20; ++turns) {
            if (recorder->settled)
                std::exchange(recorder->settled, nullptr)();
            else if (recorder->letGone)
                std::exchange(recorder->letGone, nullptr)();
            else if (close->waitsForAnswer())
                close->answered(*stream, *answer());
            else
                close->streamDropped(*stream);
        }
    }

    dispatch::VirtualClock clock;
    std::shared_ptr<RecordingClose> recorder;
    fd::Ref<VORTalkClose> close;
    fd::Ref<XMPPStream> stream;
    std::optional<bool> answered;
};

using Calls = std::vector<std::string>;

const Calls kWhole = {"ping", "settle", "closing tag 13900000003", "seal", "drop stream", "settle", "let go", "ended"};
const Calls kWholeAtTheEnd = {"ping",        "settle", "closing tag 13900000003", "seal",
                              "drop stream", "settle", "let go at the end",       "ended"};
// The stream ended before its closing tag: none is written, and what it
// brought since the answer is settled, the stream sealed, before the let-go.
const Calls kDroppedEarly = {"ping", "settle", "seal", "drop stream", "settle", "let go", "ended"};
// The stream goes, and nothing is done after.
const Calls kAbandoned = {"drop stream"};
// What the close does once the server's closing tag came or was waited for long enough.
const Calls kLastSettle = {"seal", "drop stream", "settle"};

// The calls of `whole` until it reached the step.
Calls until(Step step, const Calls& whole = kWhole)
{
    const std::size_t done = step == Step::Answer       ? 1
                             : step == Step::Store      ? 2
                             : step == Step::ClosingTag ? 3
                             : step == Step::StoreLast  ? 6
                                                        : 7;
    return Calls(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(done));
}

Calls operator+(Calls calls, const Calls& more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

struct Cell {
    Step step;
    Event event;
    // What the close did right after the event, before anything else came.
    Calls did;
    // What it had done by its end.
    Calls calls;
    std::string signsIn;
    // Whether the answer was taken as the ping's (only for the answer).
    std::optional<bool> answerTaken = std::nullopt;
};

TEST_F(CloseTable, EachEventInEachStep)
{
    const std::string same = std::string(kAccount) + "@localhost";
    const std::string other = std::string(kOther) + "@localhost";
    const std::string none = "(not ended)";
    const std::vector<Cell> table = {
        {Step::Answer, Event::SignInSame, {}, kWhole, same},
        {Step::Answer, Event::SignInOther, {}, kWhole, other},
        {Step::Answer, Event::SignOut, {}, kWhole, "nobody"},
        {Step::Answer, Event::End, {}, kWholeAtTheEnd, "nobody"},
        {Step::Answer, Event::Abandon, kAbandoned, until(Step::Answer) + kAbandoned, none},
        // A stream that is gone has no answer to wait for: what it brought is stored.
        {Step::Answer, Event::Drop, {"settle"}, kDroppedEarly, "nobody"},
        {Step::Answer, Event::Answer, {"settle"}, kWhole, "nobody", true},
        {Step::Answer, Event::Bound, {"settle"}, kWhole, "nobody"},

        {Step::Store, Event::SignInSame, {}, kWhole, same},
        {Step::Store, Event::SignInOther, {}, kWhole, other},
        {Step::Store, Event::SignOut, {}, kWhole, "nobody"},
        {Step::Store, Event::End, {}, kWholeAtTheEnd, "nobody"},
        {Step::Store, Event::Abandon, kAbandoned, until(Step::Store) + kAbandoned, none},
        // Noted: no closing tag goes once the storing has ended.
        {Step::Store, Event::Drop, {}, kDroppedEarly, "nobody"},
        {Step::Store, Event::Answer, {}, kWhole, "nobody", false},
        // The bound of the answer, late: nothing.
        {Step::Store, Event::Bound, {}, kWhole, "nobody"},

        {Step::ClosingTag, Event::SignInSame, {}, kWhole, same},
        {Step::ClosingTag, Event::SignInOther, {}, kWhole, other},
        {Step::ClosingTag, Event::SignOut, {}, kWhole, "nobody"},
        {Step::ClosingTag, Event::End, {}, kWholeAtTheEnd, "nobody"},
        {Step::ClosingTag, Event::Abandon, kAbandoned, until(Step::ClosingTag) + kAbandoned, none},
        {Step::ClosingTag, Event::Drop, kLastSettle, kWhole, "nobody"},
        {Step::ClosingTag, Event::Answer, {}, kWhole, "nobody", false},
        {Step::ClosingTag, Event::Bound, kLastSettle, kWhole, "nobody"},

        {Step::StoreLast, Event::SignInSame, {}, kWhole, same},
        {Step::StoreLast, Event::SignInOther, {}, kWhole, other},
        {Step::StoreLast, Event::SignOut, {}, kWhole, "nobody"},
        {Step::StoreLast, Event::End, {}, kWholeAtTheEnd, "nobody"},
        {Step::StoreLast, Event::Abandon, kAbandoned, until(Step::StoreLast) + kAbandoned, none},
        {Step::StoreLast, Event::Drop, {}, kWhole, "nobody"},
        {Step::StoreLast, Event::Answer, {}, kWhole, "nobody", false},
        {Step::StoreLast, Event::Bound, {}, kWhole, "nobody"},

        {Step::LetGo, Event::SignInSame, {}, kWhole, same},
        {Step::LetGo, Event::SignInOther, {}, kWhole, other},
        {Step::LetGo, Event::SignOut, {}, kWhole, "nobody"},
        // The let-go began as a sign-out's; the end makes the close its own.
        {Step::LetGo, Event::End, {}, kWhole, "nobody"},
        // The close still holds the stream, which goes once more.
        {Step::LetGo, Event::Abandon, kAbandoned, until(Step::LetGo) + kAbandoned, none},
        {Step::LetGo, Event::Drop, {}, kWhole, "nobody"},
        {Step::LetGo, Event::Answer, {}, kWhole, "nobody", false},
        {Step::LetGo, Event::Bound, {}, kWhole, "nobody"},
    };
    for (const Cell& cell : table) {
        SCOPED_TRACE(std::string(nameOf(cell.event)) + " while " + nameOf(cell.step));
        SetUp();
        answered.reset();
        ASSERT_NO_FATAL_FAILURE(reach(cell.step));
        const std::size_t before = recorder->calls.size();
        happen(cell.event);
        EXPECT_EQ(Calls(recorder->calls.begin() + static_cast<std::ptrdiff_t>(before), recorder->calls.end()),
                  cell.did);
        EXPECT_EQ(answered, cell.answerTaken);
        // One event alone never ends a close; the end's last resort does.
        EXPECT_EQ(close->isRunning(), cell.event != Event::Abandon);
        finish();
        ASSERT_FALSE(close->isRunning());
        // What still waited (a completion, a bound) does nothing once the close has ended.
        if (recorder->settled)
            std::exchange(recorder->settled, nullptr)();
        if (recorder->letGone)
            std::exchange(recorder->letGone, nullptr)();
        clock.advance(kChatCloseTimeout);
        EXPECT_EQ(recorder->calls, cell.calls);
        EXPECT_EQ(recorder->signsIn, cell.signsIn);
        // From the end on, a sign-in is refused; otherwise it starts at once.
        EXPECT_EQ(close->park(credentialsOf(kOther)), cell.event == Event::End || cell.event == Event::Abandon);
    }
}

// The stream goes with the close's let-go at the latest, and the close
// holds it no longer: a close never outlives its stream's end.
TEST_F(CloseTable, AStreamIsHeldUntilTheCloseEndsOnly)
{
    std::weak_ptr<XMPPStream> held = stream;
    reach(Step::LetGo);
    stream.reset();
    EXPECT_FALSE(held.expired());
    std::exchange(recorder->letGone, nullptr)();
    EXPECT_TRUE(held.expired());
}

// Nobody signed in: nothing to ping or close, what came is settled and let go.
TEST_F(CloseTable, WithoutAStreamTheCloseSettlesAndLetsGo)
{
    close->begin(VORTalkClose::Reason::SignOut, nullptr, "");
    EXPECT_FALSE(close->streamFor(kAccount));
    finish();
    EXPECT_EQ(recorder->calls, (Calls{"settle", "let go", "ended"}));
    EXPECT_EQ(recorder->signsIn, "nobody");
}

// The closing stream takes its account's messages until its closing tag only.
TEST_F(CloseTable, TheStreamTakesItsAccountsMessagesUntilTheClosingTag)
{
    reach(Step::Store);
    EXPECT_EQ(close->streamFor(kAccount), stream);
    EXPECT_FALSE(close->streamFor(kOther));
    std::exchange(recorder->settled, nullptr)();
    EXPECT_FALSE(close->streamFor(kAccount));
}

// The end's last resort: a close stuck on the disk is abandoned, its stream
// dropped, and nothing runs after it; a late completion does nothing.
TEST_F(CloseTable, AnAbandonedCloseDropsItsStreamAndRunsNothingAfter)
{
    reach(Step::Store);
    close->begin(VORTalkClose::Reason::ProgramEnd, nullptr, "");
    close->abandon();
    EXPECT_FALSE(close->isRunning());
    std::exchange(recorder->settled, nullptr)();
    EXPECT_EQ(recorder->calls, (Calls{"ping", "settle", "drop stream"}));
    EXPECT_EQ(recorder->signsIn, "(not ended)");
    EXPECT_TRUE(close->park(credentialsOf(kAccount)));
}

} // namespace
