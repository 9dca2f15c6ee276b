// New items for the unread counters.
#include "devserver/UnreadItems.h"

#include "devserver/ServerTime.h"

namespace tov::devserver {

fd::ErrorOr<void> addUnread(Database& db, std::span<const std::int64_t> userIds, UnreadType type, fd::Date when,
                            std::int64_t exceptUserId)
{
    Query s = TOV_TRY(db.prepare("INSERT INTO unread_items (user_id, type, created_on) VALUES (?,?,?)"));
    std::string on = preciseServerTimeText(when);
    for (std::int64_t userId : userIds) {
        if (userId == exceptUserId)
            continue;
        s.reset();
        if (fd::ErrorOr<void> done = s.bindAll(userId, static_cast<int>(type), on).run(); !done)
            return done;
    }
    return {};
}

} // namespace tov::devserver
