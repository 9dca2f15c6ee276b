// The space area: the user's own articles and the friends' articles, one
// article, publishing with pictures, deleting, likes and comments.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/Organizations.h"
#include "devserver/Pictures.h"
#include "devserver/SpaceArticles.h"
#include "devserver/UserRecords.h"

namespace tov::devserver {

namespace {

// Bounds comments as well as articles: spaceCommentAdd passes the same limit.
constexpr std::uint32_t kMaxArticleLength = 2000;
constexpr std::size_t kMaxArticlePictures = 9;
constexpr std::int64_t kPictureType = 1;

// readArticles() reads these columns by position, so their order has to match the fields of
// Article. A new column goes in the same place in both.
constexpr Sql kArticleColumns =
    "SELECT a.id, a.user_id, a.content, a.like_count, a.comment_count, a.created_on, a.modified_on FROM articles a";

// Filled by position from a braced list, so reordering the fields would silently put, for example,
// the like count into the comment count.
struct Article {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string content;
    std::int64_t likeCount = 0;
    std::int64_t commentCount = 0;
    std::string createdOn;
    std::string modifiedOn;
};

enum class WithAuthor { No, Yes };

// Turns stored pictures into the client's attachment records. The stored file name becomes a full
// address through the context, and A_DetailID carries the owner's id, which for these pictures is
// the article's. No pictures give an empty array.
fd::Value attachmentRecords(const MethodContext& context, const std::vector<StoredPicture>& pictures)
{
    fd::ArrayBuilder records;
    for (const StoredPicture& p : pictures) {
        records.add(fd::Value::dictionary({{"A_FileSize", p.fileSize},
                                           {"A_AttachmentName", p.attachmentName},
                                           {"A_Height", p.height},
                                           {"CreateOn", p.createdOn},
                                           {"A_DetailID", p.ownerId},
                                           {"A_Isimage", true},
                                           {"A_Filetype", p.fileType},
                                           {"A_Width", p.width},
                                           {"A_UserID", p.userId},
                                           {"A_Filename", context.fileUrl(p.fileName)},
                                           {"AttachmentID", p.id},
                                           {"A_TypeID", kPictureType}}));
    }
    return records.build();
}

// Runs further queries for each article: one for its pictures and, with WithAuthor::Yes, one for
// its author. The "User" key is left out entirely with WithAuthor::No, but is present and null
// when the author is asked for and not found.
fd::ErrorOr<fd::Value> articleRecord(const MethodContext& context, const Article& a, WithAuthor withAuthor)
{
    std::vector<StoredPicture> pictures = TOV_TRY(picturesOf(context.db, PictureOwner::Article, a.id));
    fd::DictionaryBuilder record;
    record.set("LikeCount", a.likeCount);
    record.set("ArticleID", a.id);
    record.set("ComentCount", a.commentCount);
    record.set("A_Content", a.content);
    record.set("CreateOn", a.createdOn);
    record.set("A_UserID", a.userId);
    record.set("Attachments", attachmentRecords(context, pictures));
    if (withAuthor == WithAuthor::Yes) {
        std::optional<UserRow> author = TOV_TRY(findUserById(context.db, a.userId));
        record.set("User", author ? userRecord(*author, UserShape::ArticleAuthor, {"", context.baseUrl})
                                   : fd::Value::null());
    }
    record.set("DateModified", a.modifiedOn);
    return record.build();
}

// Reads the statement to its end, so that the caller can run other queries per article afterwards.
// No rows give an empty vector, not an error.
fd::ErrorOr<std::vector<Article>> readArticles(Query& s)
{
    std::vector<Article> articles;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        // Each call on c takes the next column. This works because a braced list is evaluated from
        // left to right; the same calls as ordinary function arguments would have no fixed order.
        Columns c(r);
        articles.push_back({c.integer(), c.integer(), c.text(), c.integer(), c.integer(), c.text(), c.text()});
    }));
    return articles;
}

// One page of the live articles that `where` picks, newest first.
fd::ErrorOr<Reply> articlePage(const MethodContext& context, std::string_view objName, Sql where,
                               WithAuthor withAuthor)
{
    // The user's id is bound to the one placeholder that `where` must contain. A condition with
    // none or with two would shift the page size and offset onto the wrong placeholders.
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // Kept in a named variable because both statements below use it. Sharing the condition is what
    // makes the total agree with the rows that the pages hand out.
    const SqlText condition = " WHERE a.is_deleted = 0 AND " + where;
    std::int64_t total = TOV_TRY(context.db.integer("SELECT COUNT(*) FROM articles a" + condition, user.id));
    // Ordering by the unique id gives each article one fixed place, which articles created in the
    // same second would not have if sorted by created_on.
    Query s = TOV_TRY(
        context.db.query(kArticleColumns + condition + " ORDER BY a.id DESC LIMIT ? OFFSET ?", user.id,
                         page.pageSize, page.offset()));
    std::vector<Article> articles = TOV_TRY(readArticles(s));
    fd::ArrayBuilder records;
    for (const Article& article : articles) {
        fd::Value record = TOV_TRY(articleRecord(context, article, withAuthor));
        records.add(std::move(record));
    }
    return listReply(context.call.method(), objName, page.of(total), records.build());
}

// The id parameter naming a live article.
fd::ErrorOr<Article> requireArticle(const MethodContext& context, std::string_view name)
{
    // Finds a deleted article as little as an unknown one; both end in the same BadRequest. As the
    // id picks at most one row, the first element is the whole result.
    std::int64_t id = TOV_TRY(requireId(context.call, name));
    Query s = TOV_TRY(
        context.db.query(kArticleColumns + " WHERE a.id = ? AND a.is_deleted = 0", id));
    std::vector<Article> articles = TOV_TRY(readArticles(s));
    if (articles.empty())
        return apiError(ApiErrorCode::BadRequest, "说说不存在");
    return std::move(articles.front());
}

// The user's eid selects the school whose setting counts. Publishing and commenting ask this,
// while likes and deletions go ahead without it.
fd::ErrorOr<void> checkSchoolLetsPublish(const MethodContext& context, const UserRow& user)
{
    bool allowed = TOV_TRY(schoolCanPublish(context.db, user.eid));
    if (!allowed)
        return refusal("学校未开放发表功能");
    return {};
}

} // namespace

fd::ErrorOr<Reply> spaceList(const MethodContext& context)
{
    return articlePage(context, "SpaceListResponseList", "a.user_id = ?", WithAuthor::No);
}

// Looks up friendships from the reader's side, whereas publishArticle() looks from the author's.
// The feed and the unread items therefore match only if a friendship is stored as two rows: for
// users 3 and 5, both (3, 5) and (5, 3).
fd::ErrorOr<Reply> spaceFriendPostList(const MethodContext& context)
{
    return articlePage(context, "FriendPostListResponseList",
                       "a.user_id IN (SELECT friend_user_id FROM friendships WHERE user_id = ?)", WithAuthor::Yes);
}

// Answers with a single object, yet under the same object name as the list in spaceList.
fd::ErrorOr<Reply> spaceGet(const MethodContext& context)
{
    Article article = TOV_TRY(requireArticle(context, "articleID"));
    fd::Value record = TOV_TRY(articleRecord(context, article, WithAuthor::No));
    return objectReply(context.call.method(), "SpaceListResponseList", std::move(record));
}

fd::ErrorOr<Reply> spaceSend(const MethodContext& context)
{
    // The user, the text, the pictures and the school's permission are all checked before
    // doneAfter, so a rejected request has stored nothing.
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string content = TOV_TRY(requireTypedText(context.call, "content", kMaxArticleLength, "请输入内容"));
    std::vector<UploadedPicture> pictures = TOV_TRY(uploadedPictures(context.call, kMaxArticlePictures));
    if (fd::ErrorOr<void> allowed = checkSchoolLetsPublish(context, user); !allowed)
        return allowed.error();
    // The return type is written out because the early return inside TOV_TRY and the final return
    // need not have the same type, which would stop the compiler from deducing it. The article
    // comes first, since storePictures needs its id as the owner.
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        std::int64_t articleId = TOV_TRY(publishArticle(context.db, user.id, content, context.now));
        return storePictures(context.db, context.files, PictureOwner::Article, articleId, user.id, "space",
                             pictures, context.now);
    });
}

fd::ErrorOr<Reply> spaceDel(const MethodContext& context)
{
    // The parameter's spelling is what requests have to send, and it differs from the "articleID"
    // of the other methods. Correcting it here would change the interface.
    Article article = TOV_TRY(requireArticle(context, "atrileId"));
    return doneAfter(context, [&]() { return deleteArticle(context.db, article.id, context.now); });
}

fd::ErrorOr<Reply> spaceZan(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    Article article = TOV_TRY(requireArticle(context, "articleID"));
    // A repeated like passes the checks above and is refused only by likeArticle(), whose error
    // becomes the result of the work given to doneAfter.
    return doneAfter(context, [&]() { return likeArticle(context.db, article.id, user.id, context.now); });
}

fd::ErrorOr<Reply> spaceCommentList(const MethodContext& context)
{
    // Requiring a live article first means that the comments of a deleted one can no longer be
    // listed, although their rows remain.
    Article article = TOV_TRY(requireArticle(context, "articleID"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    std::int64_t total = TOV_TRY(
        context.db.integer("SELECT COUNT(*) FROM article_comments WHERE article_id = ?", article.id));
    // Oldest first, the opposite of the article lists, so new comments are added at the end and do
    // not move those on earlier pages.
    Query s = TOV_TRY(context.db.query(
        "SELECT to_user_id, from_user_id, content, created_on, article_id, id FROM article_comments"
        " WHERE article_id = ? ORDER BY id LIMIT ? OFFSET ?",
        article.id, page.pageSize, page.offset()));
    // The fields follow the column order of the query above, because the rows are filled in by
    // position. They are copied out first so that looking up the writers does not run in the
    // middle of reading this statement.
    struct Comment {
        std::int64_t toUserId, fromUserId;
        std::string content, createdOn;
        std::int64_t articleId, id;
    };
    std::vector<Comment> comments;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        Columns c(r);
        comments.push_back({c.integer(), c.integer(), c.text(), c.text(), c.integer(), c.integer()});
    }));
    fd::ArrayBuilder records;
    for (const Comment& c : comments) {
        // One lookup per comment on the page. A writer who is not found gives a null "User" and
        // the comment is still listed, which keeps the records in step with the total.
        std::optional<UserRow> writer = TOV_TRY(findUserById(context.db, c.fromUserId));
        records.add(fd::Value::dictionary(
            {{"A_ToUserID", c.toUserId},
             {"A_FromUserID", c.fromUserId},
             {"A_Content", c.content},
             {"CreateOn", c.createdOn},
             {"A_ArticleID", c.articleId},
             {"User", writer ? userRecord(*writer, UserShape::CommentWriter, {"", context.baseUrl})
                              : fd::Value::null()},
             {"ArticleCommentID", c.id}}));
    }
    return listReply(context.call.method(), "SpaceCommentListResponseList", page.of(total), records.build());
}

fd::ErrorOr<Reply> spaceCommentAdd(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    Article article = TOV_TRY(requireArticle(context, "articleID"));
    // "conent" is the name that requests must use for the comment's text, unlike "content" in
    // spaceSend.
    std::string content = TOV_TRY(requireTypedText(context.call, "conent", kMaxArticleLength, "请输入评论内容"));
    if (fd::ErrorOr<void> allowed = checkSchoolLetsPublish(context, user); !allowed)
        return allowed.error();
    return doneAfter(context, [&]() { return commentOnArticle(context.db, article.id, user.id, content, context.now); });
}

} // namespace tov::devserver
