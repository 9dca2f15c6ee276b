// Includes every record header, so that this one translation unit registers
// every record class; the record rule refers to replyClasses() and so keeps
// it linked into any program that builds records.
#include "model/AllRecords.h"

#include "model/BaseObjResponse.h"
#include "model/friend/ContactFirendSerarchResponse.h"
#include "model/friend/FriendFirendSerarchResponse.h"
#include "model/friend/FriendFriendListResponse.h"
#include "model/friend/FriendGetUserRelationResponse.h"
#include "model/friend/TempFriendListResponse.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/organization/GroupUserListResponse.h"
#include "model/organization/OrganizationListResponse.h"
#include "model/organization/OrganizationUserListResponse.h"
#include "model/organization/UserGroupListResponse.h"
#include "model/post/PostBoolTypeItemResponse.h"
#include "model/post/PostBoolTypeResultReseponse.h"
#include "model/post/PostChooseTypeResultResponse.h"
#include "model/post/PostGetDeletePostResponse.h"
#include "model/post/PostListResponse.h"
#include "model/post/PostOptionTypeItemResponse.h"
#include "model/post/PostSerarchResponse.h"
#include "model/post/PostTextTypeResultResponse.h"
#include "model/post/PushMessageGetUserPushCountResponse.h"
#include "model/post/PushMessageGetUserPushInfoResponse.h"
#include "model/post/UnreadMessageApiListResponse.h"
#include "model/school/ChatAttachmentsResponse.h"
#include "model/school/HealthCareInfoListResponse.h"
#include "model/school/HomeworkListResponse.h"
#include "model/school/SchoolAlbumListResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceCommentListResponse.h"
#include "model/space/SpaceListResponse.h"
#include "model/user/GetUseByLoginNameResponse.h"
#include "model/user/GetUserSubscribeResponse.h"
#include "model/user/SettingAboutResponse.h"
#include "model/user/UserCommonRegisterResponse.h"
#include "model/user/UserGetResponse.h"
#include "model/user/UserLoginResponse.h"

namespace tov {

// Hands out a fixed table that pairs with the includes above: a header brings in a record class
// and its registration, an entry here makes the class reachable as an fd::Class.
// QandelEntityProtocol.cpp takes the address of this function, and that reference alone pulls this
// translation unit into the link, so registration does not depend on the function being called. A
// new reply class therefore needs both its header and an entry. Entity classes that occur only
// inside replies get no entry; they are registered through the headers that declare them.
std::span<const fd::Class* const> replyClasses()
{
    // The entries point at class descriptions, not at records, so building the table creates no
    // reply. Being a local static, it is initialised once, by the first call at the latest, even
    // when several threads call together. BaseObjResponse stands here because it is also used as a
    // reply by itself, while BaseListResponse and BaseErrorResponse serve only as bases and are
    // left out. The rest are grouped by area: user, friend, organization, post, space, school.
    static const fd::Class* const classes[] = {
        &BaseObjResponse::staticClass(),
        &UserLoginResponse::staticClass(),
        &UserGetResponse::staticClass(),
        &UserCommonRegisterResponse::staticClass(),
        &GetUseByLoginNameResponse::staticClass(),
        &GetUserSubscribeResponse::staticClass(),
        &SettingAboutResponse::staticClass(),
        &ContactFirendSerarchResponse::staticClass(),
        &FriendFirendSerarchResponse::staticClass(),
        &FriendFriendListResponse::staticClass(),
        &TempFriendListResponse::staticClass(),
        &FriendGetUserRelationResponse::staticClass(),
        &OrganizationListResponse::staticClass(),
        &OrganizationUserListResponse::staticClass(),
        &UserGroupListResponse::staticClass(),
        &GroupUserListResponse::staticClass(),
        &GetSchoolConfResponse::staticClass(),
        &PostListResponse::staticClass(),
        &PostSerarchResponse::staticClass(),
        &PostGetDeletePostResponse::staticClass(),
        &PostBoolTypeItemResponse::staticClass(),
        &PostOptionTypeItemResponse::staticClass(),
        &PostBoolTypeResultReseponse::staticClass(),
        &PostChooseTypeResultResponse::staticClass(),
        &PostTextTypeResultResponse::staticClass(),
        &PushMessageGetUserPushInfoResponse::staticClass(),
        &PushMessageGetUserPushCountResponse::staticClass(),
        &UnreadMessageApiListResponse::staticClass(),
        &SpaceListResponse::staticClass(),
        &FriendPostListResponse::staticClass(),
        &SpaceCommentListResponse::staticClass(),
        &HomeworkListResponse::staticClass(),
        &HealthCareInfoListResponse::staticClass(),
        &SchoolAlbumListResponse::staticClass(),
        &ChatAttachmentsResponse::staticClass(),
    };
    // The span only refers to the array and takes its length from it. The array must stay static,
    // or callers would be left with a view of a dead stack frame.
    return classes;
}

} // namespace tov
