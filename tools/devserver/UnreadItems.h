// The items that the unread counters count: one row per user and new item,
// dated precisely so that each poll counts what came after the last one.
#pragma once

#include "devserver/Database.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <span>

namespace tov::devserver {

// "M_Type" of a counter.
enum class UnreadType : int {
    Announcement = 1,
    Attendance = 2,
    Album = 3,
    Homework = 4,
    Healthcare = 5,
    NewFriend = 6,
    Space = 7,
};

// One new item of `type` for each user, except `exceptUserId` (its author).
fd::ErrorOr<void> addUnread(Database& db, std::span<const std::int64_t> userIds, UnreadType type, fd::Date when,
                            std::int64_t exceptUserId = 0);

} // namespace tov::devserver
