// The intake's table: each event (a write stored, a refusal by a lock, a
// lasting refusal for each cause) in each state (taking, waiting on a lock
// once and once short of the bound, paused for a full disk), one row a
// cell, with the state after, what the owner does about the stream and the
// cause a paused chat names. Then which SQLite results are brief.
#include "chat/VORTalkIntake.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

using namespace tov;

namespace {

using IntakeState = VORTalkIntake::State;
using IntakeEvent = VORTalkIntake::Event;
using IntakeAction = VORTalkIntake::Action;
using IntakeTrouble = fd::StorageTrouble;

enum class IntakeFrom { Taking, WaitingOnce, WaitingAtBound, PausedFull };

// An intake brought to the state by the events that lead there.
VORTalkIntake intakeIn(IntakeFrom from)
{
    VORTalkIntake intake;
    switch (from) {
    case IntakeFrom::Taking: break;
    case IntakeFrom::WaitingOnce: intake.handle(IntakeEvent::RefusedBriefly); break;
    case IntakeFrom::WaitingAtBound:
        for (int i = 0; i + 1 < kChatBriefRefusals; ++i)
            intake.handle(IntakeEvent::RefusedBriefly);
        break;
    case IntakeFrom::PausedFull: intake.handle(IntakeEvent::RefusedLasting, IntakeTrouble::NoSpace); break;
    }
    return intake;
}

struct IntakeRow {
    const char* name;
    IntakeFrom from;
    IntakeEvent event;
    IntakeTrouble trouble;
    IntakeState after;
    IntakeAction action;
    std::optional<IntakeTrouble> saying;
};

} // namespace

TEST(VORTalkIntake, EachEventInEachState)
{
    const IntakeRow rows[] = {
        {"taking, stored",
         IntakeFrom::Taking,
         IntakeEvent::Stored,
         IntakeTrouble::NotWritable,
         IntakeState::Taking,
         IntakeAction::None,
         {}},
        {"taking, a lock",
         IntakeFrom::Taking,
         IntakeEvent::RefusedBriefly,
         IntakeTrouble::NotWritable,
         IntakeState::Waiting,
         IntakeAction::None,
         {}},
        {"taking, full", IntakeFrom::Taking, IntakeEvent::RefusedLasting, IntakeTrouble::NoSpace, IntakeState::Paused,
         IntakeAction::Pause, IntakeTrouble::NoSpace},
        {"taking, read-only", IntakeFrom::Taking, IntakeEvent::RefusedLasting, IntakeTrouble::NotWritable,
         IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::NotWritable},
        {"taking, damaged", IntakeFrom::Taking, IntakeEvent::RefusedLasting, IntakeTrouble::Damaged,
         IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::Damaged},
        {"waiting once, stored",
         IntakeFrom::WaitingOnce,
         IntakeEvent::Stored,
         IntakeTrouble::NotWritable,
         IntakeState::Taking,
         IntakeAction::Resume,
         {}},
        {"waiting once, a lock", IntakeFrom::WaitingOnce, IntakeEvent::RefusedBriefly, IntakeTrouble::NotWritable,
         kChatBriefRefusals > 2 ? IntakeState::Waiting : IntakeState::Paused,
         kChatBriefRefusals > 2 ? IntakeAction::None : IntakeAction::Pause,
         kChatBriefRefusals > 2 ? std::nullopt : std::optional(IntakeTrouble::NotWritable)},
        {"waiting once, full", IntakeFrom::WaitingOnce, IntakeEvent::RefusedLasting, IntakeTrouble::NoSpace,
         IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::NoSpace},
        {"waiting at the bound, stored",
         IntakeFrom::WaitingAtBound,
         IntakeEvent::Stored,
         IntakeTrouble::NotWritable,
         IntakeState::Taking,
         IntakeAction::Resume,
         {}},
        // A lock held for good: told as a store that cannot be written.
        {"waiting at the bound, a lock", IntakeFrom::WaitingAtBound, IntakeEvent::RefusedBriefly,
         IntakeTrouble::NoSpace, IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::NotWritable},
        {"waiting at the bound, damaged", IntakeFrom::WaitingAtBound, IntakeEvent::RefusedLasting,
         IntakeTrouble::Damaged, IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::Damaged},
        {"paused, stored",
         IntakeFrom::PausedFull,
         IntakeEvent::Stored,
         IntakeTrouble::NotWritable,
         IntakeState::Taking,
         IntakeAction::Resume,
         {}},
        {"paused, a lock", IntakeFrom::PausedFull, IntakeEvent::RefusedBriefly, IntakeTrouble::NotWritable,
         IntakeState::Paused, IntakeAction::None, IntakeTrouble::NoSpace},
        {"paused, full again", IntakeFrom::PausedFull, IntakeEvent::RefusedLasting, IntakeTrouble::NoSpace,
         IntakeState::Paused, IntakeAction::None, IntakeTrouble::NoSpace},
        // Another cause: the notice changes with it.
        {"paused, now read-only", IntakeFrom::PausedFull, IntakeEvent::RefusedLasting, IntakeTrouble::NotWritable,
         IntakeState::Paused, IntakeAction::Pause, IntakeTrouble::NotWritable},
    };
    for (const IntakeRow& row : rows) {
        SCOPED_TRACE(row.name);
        VORTalkIntake intake = intakeIn(row.from);
        EXPECT_EQ(intake.handle(row.event, row.trouble), row.action);
        EXPECT_EQ(intake.state(), row.after);
        EXPECT_EQ(intake.trouble(), row.saying);
    }
}

// A stored write ends a run of lock refusals: the bound counts refusals in a row.
TEST(VORTalkIntake, TheLockBoundCountsRefusalsInARow)
{
    VORTalkIntake intake;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i + 1 < kChatBriefRefusals; ++i)
            EXPECT_EQ(intake.handle(IntakeEvent::RefusedBriefly), IntakeAction::None);
        EXPECT_EQ(intake.handle(IntakeEvent::Stored), IntakeAction::Resume);
        EXPECT_EQ(intake.state(), IntakeState::Taking);
    }
    for (int i = 0; i + 1 < kChatBriefRefusals; ++i)
        intake.handle(IntakeEvent::RefusedBriefly);
    EXPECT_EQ(intake.handle(IntakeEvent::RefusedBriefly), IntakeAction::Pause);
}

TEST(VORTalkIntake, OnlyALockPassesWithinMoments)
{
    struct Code {
        int code;
        IntakeEvent event;
    };
    const Code codes[] = {
        {SQLITE_BUSY, IntakeEvent::RefusedBriefly},
        {SQLITE_BUSY_SNAPSHOT, IntakeEvent::RefusedBriefly},
        {SQLITE_LOCKED, IntakeEvent::RefusedBriefly},
        {SQLITE_LOCKED_SHAREDCACHE, IntakeEvent::RefusedBriefly},
        {SQLITE_FULL, IntakeEvent::RefusedLasting},
        {SQLITE_READONLY, IntakeEvent::RefusedLasting},
        {SQLITE_READONLY_DBMOVED, IntakeEvent::RefusedLasting},
        {SQLITE_CANTOPEN, IntakeEvent::RefusedLasting},
        {SQLITE_IOERR_WRITE, IntakeEvent::RefusedLasting},
        {SQLITE_CORRUPT, IntakeEvent::RefusedLasting},
        {SQLITE_NOTADB, IntakeEvent::RefusedLasting},
        {SQLITE_PERM, IntakeEvent::RefusedLasting},
        {SQLITE_CONSTRAINT, IntakeEvent::RefusedLasting},
        {SQLITE_ERROR, IntakeEvent::RefusedLasting},
    };
    for (const Code& c : codes)
        EXPECT_EQ(intakeEventOfRefusal(c.code), c.event) << sqlite3_errstr(c.code) << " " << c.code;
}
