// The chat's intake: taking, waiting on a lock, or paused.
#include "chat/VORTalkIntake.h"

#include <sqlite3.h>

namespace tov {

// Turns the outcome of each store write into a state and an action for the owner to carry out. A
// SQLite code is first sorted into a brief or lasting refusal, handle() then moves the state, and
// the cause recorded by pause() picks the notice shown. One stored write clears both the state and
// the count of refusals.
VORTalkIntake::Action VORTalkIntake::handle(Event event, fd::StorageTrouble trouble)
{
    switch (event) {
    case Event::Stored: {
        // A lock may have kept a stream that signed in meanwhile unavailable.
        const bool taking = state_ == State::Taking;
        state_ = State::Taking;
        brief_ = 0;
        return taking ? Action::None : Action::Resume;
    }
    case Event::RefusedBriefly:
        // A lock met while paused neither counts nor replaces the recorded cause.
        if (state_ == State::Paused)
            return Action::None;
        // With the limit at 3, refusals one and two leave the state Waiting and the third pauses.
        if (++brief_ < kChatBriefRefusals) {
            state_ = State::Waiting;
            return Action::None;
        }
        return pause(fd::StorageTrouble::NotWritable);
    case Event::RefusedLasting: return pause(trouble);
    }
    return Action::None;
}

VORTalkIntake::Action VORTalkIntake::pause(fd::StorageTrouble trouble)
{
    // Paused again for another cause: the notice says the new one.
    const bool same = state_ == State::Paused && trouble_ == trouble;
    state_ = State::Paused;
    brief_ = 0;
    trouble_ = trouble;
    return same ? Action::None : Action::Pause;
}

std::optional<fd::StorageTrouble> VORTalkIntake::trouble() const
{
    if (state_ != State::Paused)
        return std::nullopt;
    return trouble_;
}

const char* chatPausedNotice(fd::StorageTrouble trouble)
{
    switch (trouble) {
    case fd::StorageTrouble::NoSpace: return kChatPausedNoSpaceNotice;
    case fd::StorageTrouble::Damaged:
    case fd::StorageTrouble::DamagedSetAside: return kChatPausedDamagedNotice;
    case fd::StorageTrouble::NotWritable: break;
    }
    return kChatPausedNotWritableNotice;
}

VORTalkIntake::Event intakeEventOfRefusal(int sqliteCode)
{
    // The low byte is the primary code, so extended ones sort alike: SQLITE_BUSY_SNAPSHOT, 517,
    // gives 5, SQLITE_BUSY.
    switch (sqliteCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return VORTalkIntake::Event::RefusedBriefly;
    default: return VORTalkIntake::Event::RefusedLasting;
    }
}

} // namespace tov
