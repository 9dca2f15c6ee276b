// Publishing, answering and withdrawing announcements.
#include "devserver/Announcements.h"

#include "devserver/ApiError.h"
#include "devserver/FormDecoding.h"
#include "devserver/ServerTime.h"
#include "devserver/UnreadItems.h"
#include "devserver/UserRecords.h"
#include "foundation/Text.h"

namespace tov::devserver {

namespace {

// Stores announcements with their answer options, recipients and unread items, and records the
// answers to them and their withdrawal. publishPost resolves the recipients, inserts the post and
// then hangs the options, recipients and unread items on the new id. answerPost reads those same
// rows back to decide whether an answer is allowed, and only its last statement writes.
// withdrawPost just flags the post, after which answerPost treats it as absent. No transaction is
// opened here, so a caller that wants a publish to take effect wholly or not at all has to run it
// inside one.
constexpr std::uint32_t kMaxAnswerLength = 1000;

// For None and Text this returns success without writing a row, even when the targets carry
// options.
fd::ErrorOr<void> addOptions(Database& db, std::int64_t postId, FeedBackType kind, const SendTargets& targets,
                             const std::string& on)
{
    // A copy, because the targets are const and an agreement may need its two default options
    // filled in.
    std::vector<OptionItem> options = targets.options;
    if (kind == FeedBackType::Agreement && options.empty())
        options = {{"同意", 1}, {"不同意", 2}};
    if (kind == FeedBackType::Vote && options.empty())
        return apiError(ApiErrorCode::Refused, "请输入投票选项");
    if (kind != FeedBackType::Agreement && kind != FeedBackType::Vote)
        return {};
    // The kind goes into each row because answerPost looks an option up by id, post and kind
    // together.
    for (const OptionItem& option : options) {
        if (fd::ErrorOr<void> added =
                db.run("INSERT INTO post_options (post_id, kind, content, sort, created_on) VALUES (?,?,?,?,?)",
                       postId, static_cast<int>(kind), option.name, option.sortNumber, on);
            !added)
            return added;
    }
    return {};
}

fd::ErrorOr<void> addRecipients(Database& db, std::int64_t postId, const std::vector<std::int64_t>& userIds)
{
    // OR IGNORE skips a pair that would break a uniqueness rule of the table, so a user listed
    // twice does not fail the publish.
    for (std::int64_t userId : userIds) {
        if (fd::ErrorOr<void> added =
                db.run("INSERT OR IGNORE INTO post_recipients (post_id, user_id) VALUES (?,?)", postId, userId);
            !added)
            return added;
    }
    return {};
}

} // namespace

fd::ErrorOr<std::int64_t> publishPost(Database& db, const UserRow& author, const PostDraft& draft, fd::Date when)
{
    // This comes before the insert because the post's row holds the description and organization
    // ids that it yields.
    Recipients recipients = TOV_TRY(resolveRecipients(db, draft.targets, author.eid));
    std::string on = serverTimeText(when);
    // An author without organizations publishes under their own eid; otherwise the first
    // organization counts.
    std::int64_t organizationId = author.organizations.empty() ? author.eid : author.organizations.front().id;
    TOV_TRY(db.run(
        "INSERT INTO posts (user_id, post_type, feedback_type, title, content, face_url, send_desc, to_organ_ids,"
        " organization_id, is_deleted, deleted_on, created_on, modified_on) VALUES (?,?,?,?,?,?,?,?,?,0,'',?,?)",
        author.id, draft.postType, static_cast<int>(draft.feedBack), draft.title, draft.content, draft.faceUrl,
        recipients.description, recipients.organizationIds, organizationId, on, on));
    // Must be read before addOptions and addRecipients, whose own inserts would replace the last
    // row id.
    std::int64_t postId = db.lastInsertRowId();
    if (fd::ErrorOr<void> options = addOptions(db, postId, draft.feedBack, draft.targets, on); !options)
        return options.error();
    if (fd::ErrorOr<void> added = addRecipients(db, postId, recipients.userIds); !added)
        return added.error();
    if (fd::ErrorOr<void> unread = addUnread(db, recipients.userIds, UnreadType::Announcement, when, author.id);
        !unread)
        return unread.error();
    return postId;
}

fd::ErrorOr<void> answerPost(Database& db, std::int64_t postId, std::int64_t userId, FeedBackType kind,
                             std::string_view result, fd::Date when)
{
    // FeedBackType starts at 1, so a 0 here is read as no such post; a withdrawn one is filtered
    // out by the query.
    std::int64_t feedBack = TOV_TRY(
        db.integer("SELECT feedback_type FROM posts WHERE id = ? AND is_deleted = 0", postId));
    if (feedBack == 0)
        return apiError(ApiErrorCode::BadRequest, "公告不存在");
    // For example, a vote post holds 3, so an answer of kind Agreement (2) is turned down.
    if (feedBack != static_cast<int>(kind))
        return apiError(ApiErrorCode::BadRequest, "该公告不接受此类反馈");
    if (kind == FeedBackType::Text) {
        // The trimmed text serves only the blank test; the insert below stores the answer with its
        // surrounding spaces.
        if (fd::text::trim(result, fd::text::CharacterSet::WhitespaceAndNewlines).empty())
            return apiError(ApiErrorCode::Refused, "请输入反馈内容");
        // The limit counts UTF-16 units: 1000 pass, 1001 do not.
        if (fd::text::utf16Length(result) > kMaxAnswerLength)
            return apiError(ApiErrorCode::BadRequest, "参数过长：result");
    } else {
        // Text that is not a number from 1 up leaves this empty, which skips the query and counts
        // as 0 matches. It therefore ends in the same error as an option of another post.
        std::optional<std::int64_t> optionId = parseDecimal(result, 1, INT64_MAX);
        std::int64_t isOption = TOV_TRY(
            optionId ? db.integer("SELECT COUNT(*) FROM post_options WHERE id = ? AND post_id = ? AND kind = ?",
                                  *optionId, postId, static_cast<int>(kind))
                     : fd::ErrorOr<std::int64_t>(0));
        if (isOption == 0)
            return apiError(ApiErrorCode::BadRequest, "参数格式错误：result");
    }
    std::int64_t recipient = TOV_TRY(
        db.integer("SELECT COUNT(*) FROM post_recipients WHERE post_id = ? AND user_id = ?", postId, userId));
    if (recipient == 0)
        return apiError(ApiErrorCode::Refused, "您不在该公告的发送范围内");
    // Holds each user to one answer per post; a later answer is refused rather than replacing the
    // first.
    std::int64_t answered = TOV_TRY(
        db.integer("SELECT COUNT(*) FROM post_answers WHERE post_id = ? AND user_id = ?", postId, userId));
    if (answered > 0)
        return apiError(ApiErrorCode::Refused, "您已反馈过该公告");
    return db.run("INSERT INTO post_answers (post_id, user_id, content, created_on) VALUES (?,?,?,?)", postId, userId,
                  result, serverTimeText(when));
}

fd::ErrorOr<void> withdrawPost(Database& db, std::int64_t postId, fd::Date when)
{
    std::string on = serverTimeText(when);
    // Options, recipients and answers keep their rows. The condition does not look at is_deleted,
    // so withdrawing again moves deleted_on to the later time.
    return db.run("UPDATE posts SET is_deleted = 1, deleted_on = ?, modified_on = ? WHERE id = ?", on, on, postId);
}

} // namespace tov::devserver
