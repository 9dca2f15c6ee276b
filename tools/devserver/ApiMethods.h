// The server methods that "/api.ashx" serves, by the name in "method", and
// what they share: the call's context, the reading of their parameters and
// the shapes of their plain replies.
#pragma once

#include "devserver/ApiCall.h"
#include "devserver/Database.h"
#include "devserver/Envelope.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tov::devserver {

class FileStore;
struct UserRow;

struct MethodContext {
    Database& db;
    const ApiCall& call;
    fd::Date now;
    // "http://host:port" as the caller reached the server; stored file
    // addresses are given out under it.
    std::string baseUrl = {};
    // Where uploads are kept; nullptr when the server keeps no files.
    const FileStore* files = nullptr;

    // The address of a stored file under baseUrl; other texts stay as they are.
    std::string fileUrl(std::string_view stored) const;
};

// A failure becomes an error envelope (ApiError.h).
using MethodHandler = fd::ErrorOr<Reply> (*)(const MethodContext& context);

// nullptr for a method this server does not serve.
MethodHandler findMethod(std::string_view name);
// Every served method name, in table order.
std::vector<std::string_view> methodNames();

// Parameter readers; a missing or malformed parameter is a BadRequest error
// naming it.
// Present and not empty.
fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name);
// Present, not empty, and at most `maxLength` characters (UTF-16 units).
fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name, std::uint32_t maxLength);
// Present (maybe empty) and at most `maxLength` characters.
fd::ErrorOr<std::string> requirePresentText(const ApiCall& call, std::string_view name, std::uint32_t maxLength);
// A text the user typed: present, not blank (else the verdict `blankMessage`
// for the user) and at most `maxLength` characters (else a verdict too).
fd::ErrorOr<std::string> requireTypedText(const ApiCall& call, std::string_view name, std::uint32_t maxLength,
                                          std::string_view blankMessage);
// Decimal digits naming a positive 64-bit number.
fd::ErrorOr<std::int64_t> requireId(const ApiCall& call, std::string_view name);
// "yyyy-MM-dd": the local midnight that starts the day.
fd::ErrorOr<fd::Date> requireDay(const ApiCall& call, std::string_view name);
// A decimal number within [low, high].
fd::ErrorOr<std::int64_t> requireNumber(const ApiCall& call, std::string_view name, std::int64_t low,
                                        std::int64_t high);
// The id parameter `name` naming a user who exists and is not deleted.
fd::ErrorOr<UserRow> requireUser(const MethodContext& context, std::string_view name);

// "pageNo" (from 1) and "pageSize" (1 to kMaxPageSize).
inline constexpr std::int64_t kMaxPageSize = 1000;
struct PageRequest {
    std::int64_t pageNo = 1;
    std::int64_t pageSize = 10;

    std::int64_t offset() const { return (pageNo - 1) * pageSize; }
    // The envelope's paging of this page of `total` items.
    ListPage of(std::int64_t total) const;
};
fd::ErrorOr<PageRequest> requirePage(const ApiCall& call);
// The paging of a list given whole.
ListPage wholeList(std::int64_t count);

// A verdict for the user (ErrCode 0, SubCode 3).
fd::Error refusal(std::string_view message);
// A call the server cannot take (ErrCode 1).
fd::Error badParameter(std::string_view name);
fd::Error missingParameter(std::string_view name);
// The reply of a method whose payload nobody reads: success and no "Obj".
Reply doneReply(const MethodContext& context);
// Runs `change` in one transaction, then answers doneReply.
fd::ErrorOr<Reply> doneAfter(const MethodContext& context, const std::function<fd::ErrorOr<void>()>& change);
// The outcome of a call without its value.
template <class T> fd::ErrorOr<void> withoutValue(const fd::ErrorOr<T>& result)
{
    return result ? fd::ErrorOr<void>() : fd::ErrorOr<void>(result.error());
}

// The methods, one area per source file.
// Users (UserMethods.cpp).
fd::ErrorOr<Reply> userLogin(const MethodContext& context);
fd::ErrorOr<Reply> userGet(const MethodContext& context);
fd::ErrorOr<Reply> userGetUseByLoginName(const MethodContext& context);
fd::ErrorOr<Reply> userCommonRegister(const MethodContext& context);
fd::ErrorOr<Reply> userStudentCardRegister(const MethodContext& context);
fd::ErrorOr<Reply> userRegisterUserBindStudentCard(const MethodContext& context);
fd::ErrorOr<Reply> userChangePassword(const MethodContext& context);
fd::ErrorOr<Reply> userChangeNickName(const MethodContext& context);
fd::ErrorOr<Reply> userChangeRelationName(const MethodContext& context);
fd::ErrorOr<Reply> userEditPohoneNumber(const MethodContext& context);
fd::ErrorOr<Reply> userUploadAvatar(const MethodContext& context);
fd::ErrorOr<Reply> userBindUserPushInfo2(const MethodContext& context);
fd::ErrorOr<Reply> userGetUserSubscribe(const MethodContext& context);
fd::ErrorOr<Reply> feedBackSumbit(const MethodContext& context);
// Friends (FriendMethods.cpp).
fd::ErrorOr<Reply> friendContactFirendSerarch(const MethodContext& context);
fd::ErrorOr<Reply> friendFirendSerarch(const MethodContext& context);
fd::ErrorOr<Reply> friendFriendList(const MethodContext& context);
fd::ErrorOr<Reply> friendGetUserRelation(const MethodContext& context);
fd::ErrorOr<Reply> friendFriendAdd(const MethodContext& context);
fd::ErrorOr<Reply> friendInviteFreind(const MethodContext& context);
fd::ErrorOr<Reply> tempFriendList(const MethodContext& context);
// Organizations, groups and the school's switches (OrganizationMethods.cpp).
fd::ErrorOr<Reply> organizationList(const MethodContext& context);
fd::ErrorOr<Reply> organizationUserList(const MethodContext& context);
fd::ErrorOr<Reply> organizationUserGroupList(const MethodContext& context);
fd::ErrorOr<Reply> organizationGroupUserList(const MethodContext& context);
fd::ErrorOr<Reply> organizationCreateGroup(const MethodContext& context);
fd::ErrorOr<Reply> organizationDelGroup(const MethodContext& context);
fd::ErrorOr<Reply> configGetSchoolConf(const MethodContext& context);
// Announcements and their answers (PostMethods.cpp).
fd::ErrorOr<Reply> postList(const MethodContext& context);
fd::ErrorOr<Reply> postSerarch(const MethodContext& context);
fd::ErrorOr<Reply> postGetDeletePost(const MethodContext& context);
fd::ErrorOr<Reply> postPublish(const MethodContext& context);
fd::ErrorOr<Reply> postBoolTypeItem(const MethodContext& context);
fd::ErrorOr<Reply> postOptionTypeItem(const MethodContext& context);
fd::ErrorOr<Reply> postBoolTypeFeedBack(const MethodContext& context);
fd::ErrorOr<Reply> postChooseTypeFeedBack(const MethodContext& context);
fd::ErrorOr<Reply> postTextTypeFeedBack(const MethodContext& context);
fd::ErrorOr<Reply> postBoolTypeResult(const MethodContext& context);
fd::ErrorOr<Reply> postHomeBoolTypeResult(const MethodContext& context);
fd::ErrorOr<Reply> postChooseTypeResult(const MethodContext& context);
fd::ErrorOr<Reply> postHomeChooseTypeResult(const MethodContext& context);
fd::ErrorOr<Reply> postTextTypeResult(const MethodContext& context);
fd::ErrorOr<Reply> postHomeTextTypeResult(const MethodContext& context);
// Attendance push records (PushMessageMethods.cpp).
fd::ErrorOr<Reply> pushMessageGetUserPushInfo(const MethodContext& context);
fd::ErrorOr<Reply> pushMessageGetUserPushCount(const MethodContext& context);
// Homework, healthcare and album notices (NoticeMethods.cpp).
fd::ErrorOr<Reply> homeworkList(const MethodContext& context);
fd::ErrorOr<Reply> homeworkAdd(const MethodContext& context);
fd::ErrorOr<Reply> healthCareInfoList(const MethodContext& context);
fd::ErrorOr<Reply> healthCareInfoAdd(const MethodContext& context);
fd::ErrorOr<Reply> schoolAlbumList(const MethodContext& context);
fd::ErrorOr<Reply> schoolAlbumAdd(const MethodContext& context);
// Space articles, likes and comments (SpaceMethods.cpp).
fd::ErrorOr<Reply> spaceList(const MethodContext& context);
fd::ErrorOr<Reply> spaceFriendPostList(const MethodContext& context);
fd::ErrorOr<Reply> spaceGet(const MethodContext& context);
fd::ErrorOr<Reply> spaceSend(const MethodContext& context);
fd::ErrorOr<Reply> spaceDel(const MethodContext& context);
fd::ErrorOr<Reply> spaceZan(const MethodContext& context);
fd::ErrorOr<Reply> spaceCommentList(const MethodContext& context);
fd::ErrorOr<Reply> spaceCommentAdd(const MethodContext& context);
// Chat picture and voice uploads (ChatAttachmentMethods.cpp).
fd::ErrorOr<Reply> chatAttachmentsUpdateImageFile(const MethodContext& context);
fd::ErrorOr<Reply> chatAttachmentsUpdateSoundFile(const MethodContext& context);
// Unread counters (UnreadMessageMethods.cpp).
fd::ErrorOr<Reply> unreadMessageApiList(const MethodContext& context);

} // namespace tov::devserver
