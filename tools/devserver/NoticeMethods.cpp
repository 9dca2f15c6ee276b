// The school notice area: homework, healthcare and album notices, listed
// for their recipients and published by staff with their pictures.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/Pictures.h"
#include "devserver/SchoolNotices.h"
#include "devserver/UserRecords.h"

namespace tov::devserver {

namespace {

// Serves three kinds of notice through one listing path and one publishing path. The public
// handlers at the end choose the NoticeKind and, for lists, the object name of the reply.
// noticeList counts and reads the notices a user may see, then noticeRecord shapes each one with
// the keys of its kind. noticeAdd checks the whole request first, then publishes the notice and
// stores its pictures under the new id.
constexpr std::uint32_t kMaxNoticeTitleLength = 100;
constexpr std::uint32_t kMaxNoticeContentLength = 10000;
constexpr std::size_t kMaxNoticePictures = 9;

// Filled by position in noticeList, so the order of the fields must match the columns of the
// SELECT there. The author is the current name in the users table, not a copy kept with the
// notice.
struct Notice {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::int64_t schoolId = 0;
    std::string title;
    std::string content;
    std::string sendDesc;
    std::string organizationIds;
    std::string createdOn;
    std::string author;
};

// Turns stored pictures into the "attachmentlist" entries. SA_DetailId is the id of the owning
// notice, and SA_TypeId is the same number that the notices table holds in its kind column.
fd::Value attachmentRecords(const MethodContext& context, const std::vector<StoredPicture>& pictures, NoticeKind kind)
{
    fd::ArrayBuilder records;
    for (const StoredPicture& p : pictures) {
        records.add(fd::Value::dictionary({{"SA_FileSize", p.fileSize},
                                           {"SA_Filename", context.fileUrl(p.fileName)},
                                           {"SA_Width", p.width},
                                           {"SA_Height", p.height},
                                           {"CreateOn", p.createdOn},
                                           {"SA_DetailId", p.ownerId},
                                           {"SchoolAttachmentsId", p.id},
                                           {"SA_TypeId", static_cast<int>(kind)},
                                           {"SA_AttachmentName", p.attachmentName},
                                           {"SA_Filetype", p.fileType}}));
    }
    return records.build();
}

// Shapes one notice for a reply. Homework and healthcare share the H_ keys but differ in the id
// key and in the attachments; albums use S_ keys.
fd::ErrorOr<fd::Value> noticeRecord(const MethodContext& context, const Notice& n, NoticeKind kind)
{
    // Healthcare notices return before the picture query and have no "attachmentlist" key at all,
    // rather than an empty one.
    if (kind == NoticeKind::Healthcare) {
        return fd::Value::dictionary({{"H_SchoolId", n.schoolId},
                                      {"H_ToOrganIDStr", n.organizationIds},
                                      {"CreateOn", n.createdOn},
                                      {"HealthCareInfoId", n.id},
                                      {"H_Title", n.title},
                                      {"H_Autor", n.author},
                                      {"H_UserId", n.userId},
                                      {"H_SendDesc", n.sendDesc},
                                      {"H_Content", n.content}});
    }
    // One query for each notice, so a page of 20 homework notices makes 20 picture queries.
    std::vector<StoredPicture> pictures = TOV_TRY(picturesOf(context.db, PictureOwner::Notice, n.id));
    fd::Value attachments = attachmentRecords(context, pictures, kind);
    if (kind == NoticeKind::Homework) {
        return fd::Value::dictionary({{"H_UserId", n.userId},
                                      {"H_ToOrganIDStr", n.organizationIds},
                                      {"H_Title", n.title},
                                      {"H_Autor", n.author},
                                      {"H_SendDesc", n.sendDesc},
                                      {"H_Content", n.content},
                                      {"HomeworkId", n.id},
                                      {"H_SchoolId", n.schoolId},
                                      {"attachmentlist", attachments},
                                      {"CreateOn", n.createdOn}});
    }
    // Any kind not handled above ends up here with the album's keys, so a new NoticeKind needs its
    // own branch.
    return fd::Value::dictionary({{"SchoolAlbumId", n.id},
                                  {"S_ToOrganIDStr", n.organizationIds},
                                  {"CreateOn", n.createdOn},
                                  {"S_UserId", n.userId},
                                  {"S_SendDesc", n.sendDesc},
                                  {"attachmentlist", attachments},
                                  {"S_Title", n.title},
                                  {"S_SchoolId", n.schoolId},
                                  {"S_Autor", n.author},
                                  {"S_Content", n.content}});
}

// The notices of a kind that the user sees (sent to the user, or the user's own), newest first.
fd::ErrorOr<Reply> noticeList(const MethodContext& context, NoticeKind kind, std::string_view objName)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // Shared by the count and the page query so that both select by the same rule. It expects the
    // alias n and binds the kind, then the user id twice. EXISTS keeps a notice to one row however
    // many recipient rows match, where a join could repeat it.
    constexpr Sql kWhere =
        " WHERE n.kind = ? AND (n.user_id = ? OR EXISTS"
        " (SELECT 1 FROM notice_recipients r WHERE r.notice_id = n.id AND r.user_id = ?))";
    std::int64_t total = TOV_TRY(context.db.integer("SELECT COUNT(*) FROM notices n" + kWhere,
                                                         static_cast<int>(kind), user.id, user.id));
    // The three values for kWhere come first, then the page size and the offset, in the order of
    // the placeholders. Sorting by id descending puts the latest inserted notice first.
    Query s = TOV_TRY(context.db.query(
        "SELECT n.id, n.user_id, n.school_id, n.title, n.content, n.send_desc, n.to_organ_ids, n.created_on, u.c_name"
        " FROM notices n JOIN users u ON u.id = n.user_id" +
            kWhere + " ORDER BY n.id DESC LIMIT ? OFFSET ?",
        static_cast<int>(kind), user.id, user.id, page.pageSize, page.offset()));
    // The rows are collected before any record is built, so the picture queries of noticeRecord
    // start only after this result has been walked to its end.
    std::vector<Notice> notices;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        Columns c(r);
        // Braces guarantee evaluation from left to right, which ties each read to its column:
        // three integers, then six texts. The same calls as arguments in parentheses would have no
        // fixed order.
        notices.push_back({c.integer(), c.integer(), c.integer(), c.text(), c.text(), c.text(), c.text(),
                           c.text(), c.text()});
    }));
    fd::ArrayBuilder records;
    for (const Notice& notice : notices) {
        fd::Value record = TOV_TRY(noticeRecord(context, notice, kind));
        records.add(std::move(record));
    }
    return listReply(context.call.method(), objName, page.of(total), records.build());
}

// Shared by the three add handlers. Parameters are checked before permission, so a user without
// the right to publish who also sends empty content hears about the content first.
fd::ErrorOr<Reply> noticeAdd(const MethodContext& context, NoticeKind kind)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    // Notices go without a title; the parameter is there, mostly empty.
    std::string title = TOV_TRY(requirePresentText(context.call, "title", kMaxNoticeTitleLength));
    std::string content = TOV_TRY(requireTypedText(context.call, "content", kMaxNoticeContentLength, "请输入内容"));
    SendTargets targets = TOV_TRY(requireSendTargets(context.call, "strJson"));
    // Healthcare passes a limit of 0 pictures, in line with its records, which carry no
    // attachments.
    std::vector<UploadedPicture> pictures = TOV_TRY(
        uploadedPictures(context.call, kind == NoticeKind::Healthcare ? 0 : kMaxNoticePictures));
    if (!user.canTeach())
        return refusal("您没有发布权限");
    // Must come before the targets are moved into the draft below.
    if (targets.choosesNobody())
        return refusal("请选择发送范围");
    NoticeDraft draft{kind, title, content, std::move(targets)};
    // The lambda captures the draft, the user and the pictures by reference, so it may only run
    // while noticeAdd is still active.
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        // The notice comes first because its id is what the pictures are stored under and later
        // found by in noticeRecord.
        std::int64_t noticeId = TOV_TRY(publishNotice(context.db, user, draft, context.now));
        return storePictures(context.db, context.files, PictureOwner::Notice, noticeId, user.id,
                             kind == NoticeKind::Album ? "album" : "homework", pictures, context.now);
    });
}

} // namespace

fd::ErrorOr<Reply> homeworkList(const MethodContext& context)
{
    return noticeList(context, NoticeKind::Homework, "HomeworkListResponseList");
}

fd::ErrorOr<Reply> homeworkAdd(const MethodContext& context)
{
    return noticeAdd(context, NoticeKind::Homework);
}

fd::ErrorOr<Reply> healthCareInfoList(const MethodContext& context)
{
    return noticeList(context, NoticeKind::Healthcare, "HealthCareInfoListResponseList");
}

// Takes the same path as the other two kinds, only with no pictures allowed.
fd::ErrorOr<Reply> healthCareInfoAdd(const MethodContext& context)
{
    return noticeAdd(context, NoticeKind::Healthcare);
}

fd::ErrorOr<Reply> schoolAlbumList(const MethodContext& context)
{
    return noticeList(context, NoticeKind::Album, "SchoolAlbumListResponseList");
}

fd::ErrorOr<Reply> schoolAlbumAdd(const MethodContext& context)
{
    return noticeAdd(context, NoticeKind::Album);
}

} // namespace tov::devserver
