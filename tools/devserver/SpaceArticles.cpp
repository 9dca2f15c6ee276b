// Writing the space feed.
#include "devserver/SpaceArticles.h"

#include "devserver/ApiError.h"
#include "devserver/ServerTime.h"
#include "devserver/UnreadItems.h"

#include <vector>

namespace tov::devserver {

namespace {

// The author of a live article, or 0.
fd::ErrorOr<std::int64_t> authorOf(Database& db, std::int64_t articleId)
{
    // An unknown id and a deleted article both come out as 0, so the callers below need a single
    // test for "not there". This relies on no user having the id 0.
    return db.integer("SELECT user_id FROM articles WHERE id = ? AND is_deleted = 0", articleId);
}

fd::Error noArticle()
{
    return apiError(ApiErrorCode::BadRequest, "说说不存在");
}

} // namespace

// Stores the article with both counters at 0, then leaves an unread item of type Space for the
// users in the author's friendship rows. It opens no transaction itself: an error from a later
// step returns with the article row already inserted, so undoing that is up to the caller.
fd::ErrorOr<std::int64_t> publishArticle(Database& db, std::int64_t authorId, std::string_view content, fd::Date when)
{
    std::string on = serverTimeText(when);
    TOV_TRY(db.run("INSERT INTO articles (user_id, content, like_count, comment_count, is_deleted,"
                                      " created_on, modified_on) VALUES (?,?,0,0,0,?,?)",
                                      authorId, content, on, on));
    // Must be read before addUnread, whose own inserts could change the last row id.
    std::int64_t articleId = db.lastInsertRowId();
    Query friends = TOV_TRY(db.query("SELECT friend_user_id FROM friendships WHERE user_id = ?", authorId));
    // The ids are collected first so that the friendship query has been read to its end before
    // addUnread writes to the same database.
    std::vector<std::int64_t> readers;
    if (fd::ErrorOr<void> read = friends.forEachRow([&](const Query& r) { readers.push_back(r.integer(0)); });
        !read)
        return read.error();
    if (fd::ErrorOr<void> unread = addUnread(db, readers, UnreadType::Space, when); !unread)
        return unread.error();
    return articleId;
}

fd::ErrorOr<void> likeArticle(Database& db, std::int64_t articleId, std::int64_t userId, fd::Date when)
{
    std::int64_t author = TOV_TRY(authorOf(db, articleId));
    if (author == 0)
        return noArticle();
    std::int64_t liked = TOV_TRY(
        db.integer("SELECT COUNT(*) FROM article_likes WHERE article_id = ? AND user_id = ?", articleId, userId));
    // Checked before the insert, so a repeated like changes neither article_likes nor like_count.
    // With one row per user and article, the stored count stays equal to the number of rows.
    if (liked > 0)
        return apiError(ApiErrorCode::Refused, "您已经赞过了");
    if (fd::ErrorOr<void> added = db.run("INSERT INTO article_likes (article_id, user_id, created_on) VALUES (?,?,?)",
                                         articleId, userId, serverTimeText(when));
        !added)
        return added;
    return db.run("UPDATE articles SET like_count = like_count + 1 WHERE id = ?", articleId);
}

fd::ErrorOr<void> commentOnArticle(Database& db, std::int64_t articleId, std::int64_t userId, std::string_view content,
                                   fd::Date when)
{
    std::int64_t author = TOV_TRY(authorOf(db, articleId));
    if (author == 0)
        return noArticle();
    // The receiver is the article's author, also when others have commented before: comments
    // answer the article, not each other.
    if (fd::ErrorOr<void> added = db.run("INSERT INTO article_comments (article_id, from_user_id, to_user_id, content,"
                                         " created_on) VALUES (?,?,?,?,?)",
                                         articleId, userId, author, content, serverTimeText(when));
        !added)
        return added;
    if (fd::ErrorOr<void> counted =
            db.run("UPDATE articles SET comment_count = comment_count + 1 WHERE id = ?", articleId);
        !counted)
        return counted;
    std::int64_t readers[] = {author};
    return addUnread(db, readers, UnreadType::Space, when, userId);
}

fd::ErrorOr<void> deleteArticle(Database& db, std::int64_t articleId, fd::Date when)
{
    std::int64_t author = TOV_TRY(authorOf(db, articleId));
    if (author == 0)
        return noArticle();
    // The row is only marked, so likes, comments and pictures stay stored. The article disappears
    // because the readers filter on is_deleted = 0, and a second deletion ends in noArticle().
    return db.run("UPDATE articles SET is_deleted = 1, modified_on = ? WHERE id = ?", serverTimeText(when), articleId);
}

} // namespace tov::devserver
