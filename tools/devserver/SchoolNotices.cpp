// Publishing school notices.
#include "devserver/SchoolNotices.h"

#include "devserver/ServerTime.h"
#include "devserver/UnreadItems.h"
#include "devserver/UserRecords.h"

namespace tov::devserver {

namespace {

UnreadType unreadTypeOf(NoticeKind kind)
{
    // There is no default label, so a compiler can warn when a new kind has no case. Album leaves
    // the switch and shares the final return, which gives a result for values outside the enum
    // too.
    switch (kind) {
    case NoticeKind::Homework: return UnreadType::Homework;
    case NoticeKind::Healthcare: return UnreadType::Healthcare;
    case NoticeKind::Album: break;
    }
    return UnreadType::Album;
}

} // namespace

fd::ErrorOr<std::int64_t> publishNotice(Database& db, const UserRow& author, const NoticeDraft& draft, fd::Date when)
{
    // Resolved before anything is written, so an unknown target leaves no notice behind.
    Recipients recipients = TOV_TRY(resolveRecipients(db, draft.targets, author.eid));
    TOV_TRY(
        db.run("INSERT INTO notices (kind, user_id, school_id, title, content, send_desc, to_organ_ids, created_on)"
               " VALUES (?,?,?,?,?,?,?,?)",
               static_cast<int>(draft.kind), author.id, author.eid, draft.title, draft.content,
               recipients.description, recipients.organizationIds, serverTimeText(when)));
    // Read before the loop below, whose inserts into notice_recipients would change the last row
    // id.
    std::int64_t noticeId = db.lastInsertRowId();
    // The ids are already distinct, since resolveRecipients collects them in a set, so a user
    // reached through several targets is handled once.
    for (std::int64_t userId : recipients.userIds) {
        if (fd::ErrorOr<void> added =
                db.run("INSERT OR IGNORE INTO notice_recipients (notice_id, user_id) VALUES (?,?)", noticeId, userId);
            !added)
            return added.error();
    }
    // Comes after the notice and its recipients are stored; a failure here is returned in place of
    // the notice id.
    if (fd::ErrorOr<void> unread = addUnread(db, recipients.userIds, unreadTypeOf(draft.kind), when, author.id);
        !unread)
        return unread.error();
    return noticeId;
}

} // namespace tov::devserver
