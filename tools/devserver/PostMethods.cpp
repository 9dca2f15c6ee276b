// The announcement area: the user's announcements, search, withdrawn ones,
// publishing, answer options, answers and their results.
#include "devserver/Announcements.h"
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"
#include "foundation/Text.h"

namespace tov::devserver {

namespace {

// Answers the calls of the announcement area. The public methods check their parameters first,
// then either read rows into a list reply or pass a change to publishPost or answerPost through
// doneAfter. postList and postSerarch share postPage and differ only in their condition; the
// option, answer and result methods are thin wrappers that give a shared function the feedback
// kind. That kind decides which rows are read, or which keys and list name the reply has, so the
// wrappers must pass the one that fits their method.
constexpr std::uint32_t kMaxPostTitleLength = 100;
constexpr std::uint32_t kMaxPostContentLength = 10000;
constexpr std::uint32_t kMaxSearchCodeLength = 50;
constexpr std::int64_t kMaxPostType = 100;

// postRowFrom reads these columns by position, so a change here needs the same change there. The
// conditions given to postPage rely on the alias p.
constexpr Sql kPostColumns =
    "SELECT p.id, p.user_id, p.post_type, p.feedback_type, p.title, p.content, p.face_url, p.send_desc,"
    " p.to_organ_ids, p.organization_id, p.created_on, p.modified_on, u.c_name,"
    " (SELECT name FROM organizations o WHERE o.id = p.organization_id)"
    " FROM posts p JOIN users u ON u.id = p.user_id";

// The announcements a user sees: those sent to the user and the user's own.
constexpr Sql kVisibleTo =
    " (p.user_id = ? OR EXISTS (SELECT 1 FROM post_recipients r WHERE r.post_id = p.id AND r.user_id = ?))";

// One row of kPostColumns.
struct PostRow {
    std::int64_t id;
    std::int64_t userId;
    std::int64_t postType;
    std::int64_t feedbackType;
    std::string title;
    std::string content;
    std::string faceUrl;
    std::string sendDesc;
    std::string toOrganIds;
    std::int64_t organizationId;
    std::string createdOn;
    std::string modifiedOn;
    std::string authorName;
    std::string organizationName;
};

// Each call on Columns takes the next column, and the braces evaluate in the order written.
// Swapping two fields of the same type would still compile and would mix up their values.
PostRow postRowFrom(const Query& r)
{
    Columns c(r);
    return PostRow{.id = c.integer(),
                   .userId = c.integer(),
                   .postType = c.integer(),
                   .feedbackType = c.integer(),
                   .title = c.text(),
                   .content = c.text(),
                   .faceUrl = c.text(),
                   .sendDesc = c.text(),
                   .toOrganIds = c.text(),
                   .organizationId = c.integer(),
                   .createdOn = c.text(),
                   .modifiedOn = c.text(),
                   .authorName = c.text(),
                   .organizationName = c.text()};
}

// P_IsDeleted can be a constant because both conditions passed to postPage ask for is_deleted = 0.
// The author text joins organization and name with three spaces.
fd::Value postRecord(const MethodContext& context, const Query& r, std::int64_t rowNumber)
{
    const PostRow p = postRowFrom(r);
    return fd::Value::dictionary({
        {"P_Author", p.organizationName + "   " + p.authorName},
        {"P_SendDesc", p.sendDesc},
        {"P_SendState", true},
        {"P_FaceUrl", context.fileUrl(p.faceUrl)},
        {"P_FeedBackType", p.feedbackType},
        {"rowid", rowNumber},
        {"PostID", p.id},
        {"DateModified", p.modifiedOn},
        {"P_IsDeleted", false},
        {"CreateOn", p.createdOn},
        {"P_Title", p.title},
        {"P_Type", p.postType},
        {"P_UserID", p.userId},
        {"UO_UserID", p.userId},
        {"P_PostContent", p.content},
        {"UO_OrganizationID", p.organizationId},
        {"U_CName", p.authorName},
        {"P_Sort", 0},
        {"P_ToOrganIDStr", p.toOrganIds},
    });
}

// One page of the announcements that `where` picks, newest first.
template <class... Args>
fd::ErrorOr<Reply> postPage(const MethodContext& context, std::string_view objName, const PageRequest& page,
                            Sql where, const Args&... args)
{
    // Counts with the same condition and arguments as the page, so the total covers all pages.
    // There is no users join here, so `where` may name columns of p but not of u.
    std::int64_t total = TOV_TRY(
        context.db.integer("SELECT COUNT(*) FROM posts p WHERE " + where, args...));
    // The arguments of `where` are bound first, then the limit and the offset, in the order in
    // which their question marks stand in the text.
    Query s = TOV_TRY(context.db.query(
        kPostColumns + " WHERE " + where + " ORDER BY p.id DESC LIMIT ? OFFSET ?", args...,
        page.pageSize, page.offset()));
    fd::ArrayBuilder posts;
    // Row numbers run on across pages: with an offset of 20, the first row of the page gets 21.
    std::int64_t rowNumber = page.offset();
    TOV_TRY(
        s.forEachRow([&](const Query& r) { posts.add(postRecord(context, r, ++rowNumber)); }));
    return listReply(context.call.method(), objName, page.of(total), posts.build());
}

// The id parameter "postID" naming an announcement that is not withdrawn.
fd::ErrorOr<std::int64_t> requirePost(const MethodContext& context)
{
    std::int64_t postId = TOV_TRY(requireId(context.call, "postID"));
    // A withdrawn announcement counts as 0 just like an unknown id, so both get the same error.
    std::int64_t exists = TOV_TRY(
        context.db.integer("SELECT COUNT(*) FROM posts WHERE id = ? AND is_deleted = 0", postId));
    if (exists == 0)
        return apiError(ApiErrorCode::BadRequest, "公告不存在");
    return postId;
}

// `kind` filters the rows by its stored number and also picks the reply's shape. Agreement entries
// carry "PostBoolOptionID" and no sort value; the others carry "O_Sort" and "PostOptionID".
fd::ErrorOr<Reply> optionsReply(const MethodContext& context, FeedBackType kind)
{
    std::int64_t postId = TOV_TRY(requirePost(context));
    Query s = TOV_TRY(context.db.query(
        "SELECT post_id, content, sort, created_on, id FROM post_options WHERE post_id = ? AND kind = ? ORDER BY id",
        postId, static_cast<int>(kind)));
    fd::ArrayBuilder options;
    fd::ErrorOr<void> read = s.forEachRow([&](const Query& r) {
        Columns c(r);
        struct OptionRow {
            std::int64_t postId;
            std::string content;
            std::int64_t sort;
            std::string createdOn;
            std::int64_t id;
        };
        // The fields stand in SELECT order, which is why the id comes last.
        const OptionRow option{c.integer(), c.text(), c.integer(), c.text(), c.integer()};
        if (kind == FeedBackType::Agreement) {
            options.add(fd::Value::dictionary({{"O_PostID", option.postId},
                                               {"O_Content", option.content},
                                               {"CreateOn", option.createdOn},
                                               {"PostBoolOptionID", option.id}}));
            return;
        }
        options.add(fd::Value::dictionary({{"O_PostID", option.postId},
                                           {"O_Content", option.content},
                                           {"O_Sort", option.sort},
                                           {"CreateOn", option.createdOn},
                                           {"PostOptionID", option.id}}));
    });
    if (!read)
        return read.error();
    fd::Value list = options.build();
    std::string_view objName =
        kind == FeedBackType::Agreement ? "PostBoolTypeItemResponseList" : "PostOptionTypeItemResponseList";
    return listReply(context.call.method(), objName, wholeList(static_cast<std::int64_t>(list.size())),
                     std::move(list));
}

// `kind` goes along to answerPost, which gets the announcement's id as sent; the reading methods
// look the id up with requirePost instead. For a choice, `result` is the option's id as text,
// which is what the join in resultsReply matches.
fd::ErrorOr<Reply> answerReply(const MethodContext& context, FeedBackType kind)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::int64_t postId = TOV_TRY(requireId(context.call, "postID"));
    std::string result = TOV_TRY(requirePresentText(context.call, "result", kMaxPostContentLength));
    return doneAfter(context, [&]() { return answerPost(context.db, postId, user.id, kind, result, context.now); });
}

// Decides whether resultsReply needs the "userId" parameter: Everyone never reads it, OnlyTheUser
// fails without a valid one.
enum class Answerers { Everyone, OnlyTheUser };

// The answers to an announcement, oldest first; free-text answers carry no "O_Content".
fd::ErrorOr<Reply> resultsReply(const MethodContext& context, FeedBackType kind, Answerers answerers)
{
    std::int64_t postId = TOV_TRY(requirePost(context));
    // 0 switches the user filter off in the query below. The value is bound twice: "? = 0" lets
    // every answer through, otherwise only rows with that user_id remain.
    std::int64_t onlyUser = 0;
    if (answerers == Answerers::OnlyTheUser) {
        UserRow user = TOV_TRY(requireUser(context, "userId"));
        onlyUser = user.id;
    }
    // Answers store the chosen option's id as text, hence the cast: option 12 matches the content
    // "12". Comparing post_id too keeps out options of other announcements. The LEFT JOIN keeps
    // answers that match no option, which is the normal case for free text.
    Query s = TOV_TRY(context.db.query(
        "SELECT a.post_id, a.id, a.user_id, a.created_on, u.avatar, o.content, u.c_name, a.content"
        " FROM post_answers a JOIN users u ON u.id = a.user_id"
        " LEFT JOIN post_options o ON o.post_id = a.post_id AND CAST(o.id AS TEXT) = a.content"
        " WHERE a.post_id = ? AND (? = 0 OR a.user_id = ?) ORDER BY a.id",
        postId, onlyUser, onlyUser));
    fd::ArrayBuilder answers;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        Columns c(r);
        struct AnswerRow {
            std::int64_t postId;
            std::int64_t id;
            std::int64_t userId;
            std::string createdOn;
            std::string avatar;
            std::string optionContent;
            std::string userName;
            std::string content;
        };
        // Column 6 is the option's text and column 8 the raw answer; both are texts, so only their
        // position tells them apart.
        const AnswerRow row{c.integer(), c.integer(), c.integer(), c.text(), c.text(), c.text(), c.text(), c.text()};
        fd::DictionaryBuilder answer;
        answer.set("FB_PostID", row.postId);
        answer.set("PostFeedbackID", row.id);
        answer.set("FB_UserID", row.userId);
        answer.set("CreateOn", row.createdOn);
        answer.set("U_Avatar", context.fileUrl(row.avatar));
        if (kind != FeedBackType::Text)
            answer.set("O_Content", row.optionContent);
        answer.set("U_CName", row.userName);
        // For agreements and votes this is the option's id as text; the wording the option had is
        // in "O_Content".
        answer.set("FB_Content", row.content);
        answers.add(answer.build());
    }));
    fd::Value list = answers.build();
    // The names are sent as spelled here, "Reseponse" included, and differ in pattern for each
    // kind.
    std::string_view objName = kind == FeedBackType::Agreement ? "PostBoolTypeResultReseponseList"
                               : kind == FeedBackType::Vote    ? "PostChooseTypeResultResponseList"
                                                               : "PostTextTypeResultResponseList";
    return listReply(context.call.method(), objName, wholeList(static_cast<std::int64_t>(list.size())),
                     std::move(list));
}

} // namespace

fd::ErrorOr<Reply> postList(const MethodContext& context)
{
    std::int64_t typeId = TOV_TRY(requireNumber(context.call, "typeId", 1, kMaxPostType));
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // The arguments follow the question marks: the type first, then the user's id twice, once for
    // the author test and once for the recipient test in kVisibleTo.
    return postPage(context, "PostListResponseList", page,
                    "p.is_deleted = 0 AND p.post_type = ? AND" + kVisibleTo, typeId, user.id, user.id);
}

fd::ErrorOr<Reply> postSerarch(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string code = TOV_TRY(requireText(context.call, "code", kMaxSearchCodeLength));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // The query declares the backslash as LIKE's escape character, so the pattern built here and
    // the ESCAPE clauses have to agree on it.
    std::string like = likeContaining(code);
    // The brackets around the two LIKE tests are needed: without them OR would bind more loosely
    // than AND, and a title match would skip the visibility test. The pattern is bound twice, for
    // title and content, before the two user ids.
    return postPage(context, "PostSerarchResponseList", page,
                    "p.is_deleted = 0 AND (p.title LIKE ? ESCAPE '\\' OR p.content LIKE ? ESCAPE '\\') AND" +
                        kVisibleTo,
                    like, like, user.id, user.id);
}

// Tells a client which announcements were withdrawn since the start of a day. kVisibleTo applies
// here as well, so the ids are limited to announcements the user could see.
fd::ErrorOr<Reply> postGetDeletePost(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    fd::Date day = TOV_TRY(requireDay(context.call, "lastUpdate"));
    // deleted_on is compared as text. This works because the server's time text runs from year to
    // second with fixed widths, so text order is time order.
    std::vector<std::int64_t> ids = TOV_TRY(context.db.integers(
        "SELECT p.id FROM posts p WHERE p.is_deleted = 1 AND p.deleted_on >= ? AND" + kVisibleTo +
            " ORDER BY p.id",
        serverTimeText(day), user.id, user.id));
    // The client reads one text of the ids joined by ",".
    std::string joined;
    // The ids 3, 8 and 15 become "3,8,15"; the comma is left out only while the text is still
    // empty.
    for (std::int64_t id : ids)
        joined += (joined.empty() ? "" : ",") + std::to_string(id);
    // The list holds no entry or exactly one, so the count in the reply is 0 or 1 and not the
    // number of ids.
    fd::Value list = ids.empty() ? fd::Value::array({}) : fd::Value::array({fd::Value(joined)});
    return listReply(context.call.method(), "PostGetDeletePostResponseList",
                     wholeList(static_cast<std::int64_t>(list.size())), std::move(list));
}

fd::ErrorOr<Reply> postPublish(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::int64_t postType = TOV_TRY(requireNumber(context.call, "postType", 1, kMaxPostType));
    // The range has to be checked before the number is cast to FeedBackType below, since the cast
    // itself accepts any number.
    std::int64_t feedBack = TOV_TRY(requireNumber(context.call, "feedBackType", 1, 4));
    std::string title = TOV_TRY(requireTypedText(context.call, "title", kMaxPostTitleLength, "请输入公告标题"));
    std::string content = TOV_TRY(requireTypedText(context.call, "content", kMaxPostContentLength, "请输入公告内容"));
    SendTargets targets = TOV_TRY(requireSendTargets(context.call, "strJson"));
    // Comes after the parameter checks, so a malformed call gets its parameter error even when the
    // user may not publish.
    if (!user.canTeach())
        return refusal("您没有发布公告的权限");
    PostDraft draft{postType, static_cast<FeedBackType>(feedBack), title, content, "", std::move(targets)};
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        // publishPost gives the new id, but doneAfter is handed a result without a value, so
        // withoutValue drops the id and keeps an error.
        fd::ErrorOr<std::int64_t> postId = publishPost(context.db, user, draft, context.now);
        return withoutValue(postId);
    });
}

fd::ErrorOr<Reply> postBoolTypeItem(const MethodContext& context)
{
    return optionsReply(context, FeedBackType::Agreement);
}

fd::ErrorOr<Reply> postOptionTypeItem(const MethodContext& context)
{
    return optionsReply(context, FeedBackType::Vote);
}

fd::ErrorOr<Reply> postBoolTypeFeedBack(const MethodContext& context)
{
    return answerReply(context, FeedBackType::Agreement);
}

fd::ErrorOr<Reply> postChooseTypeFeedBack(const MethodContext& context)
{
    return answerReply(context, FeedBackType::Vote);
}

fd::ErrorOr<Reply> postTextTypeFeedBack(const MethodContext& context)
{
    return answerReply(context, FeedBackType::Text);
}

fd::ErrorOr<Reply> postBoolTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Agreement, Answerers::Everyone);
}

// Reads the same answers as postBoolTypeResult, narrowed to those of the user named in "userId".
fd::ErrorOr<Reply> postHomeBoolTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Agreement, Answerers::OnlyTheUser);
}

fd::ErrorOr<Reply> postChooseTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Vote, Answerers::Everyone);
}

fd::ErrorOr<Reply> postHomeChooseTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Vote, Answerers::OnlyTheUser);
}

fd::ErrorOr<Reply> postTextTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Text, Answerers::Everyone);
}

fd::ErrorOr<Reply> postHomeTextTypeResult(const MethodContext& context)
{
    return resultsReply(context, FeedBackType::Text, Answerers::OnlyTheUser);
}

} // namespace tov::devserver
