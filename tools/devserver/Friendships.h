// Friendships and friend requests: a user invites another, who sees the
// request among the new friends and accepts it; a friendship is kept from
// both sides.
#pragma once

#include "devserver/Database.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>

namespace tov::devserver {

enum class FamilyMember { No, Yes };

fd::ErrorOr<bool> areFriends(Database& db, std::int64_t userId, std::int64_t otherId);
// A request from `fromId` to `toId`, who gets an unread item; asking again
// changes nothing. Refused between friends and to oneself.
fd::ErrorOr<void> inviteFriend(Database& db, std::int64_t fromId, std::int64_t toId, fd::Date when);
// `userId` accepts the request that `inviterId` sent; refused without one.
fd::ErrorOr<void> acceptFriend(Database& db, std::int64_t userId, std::int64_t inviterId, fd::Date when);
// Makes the two friends at once (the demo's own friendships).
fd::ErrorOr<void> makeFriends(Database& db, std::int64_t userId, std::int64_t otherId, FamilyMember family,
                              fd::Date when);

} // namespace tov::devserver
