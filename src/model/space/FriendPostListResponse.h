// The reply of "Space.FriendPostList": one page of friends' articles, each with its author.
#pragma once

#include "model/BaseListResponse.h"
#include "model/space/ArticleAttachmentRecord.h"
#include "model/space/ArticleRecord.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

class FriendPostListResponseAttachments : public ArticleAttachmentRecord {
public:
    TOV_OBJECT(FriendPostListResponseAttachments, ArticleAttachmentRecord)
};

// The author, in the contact order of the user fields.
class FriendPostListResponseUser : public ContactUserRecord {
public:
    TOV_RECORD(FriendPostListResponseUser, ContactUserRecord,
               (JsonText, U_NickName),
               (JsonText, U_RelationName),
               (JsonText, U_Ext3),
               (JsonNumber, U_EID),
               (JsonText, U_Password))
};

class FriendPostListResponseList : public ArticleRecord {
public:
    TOV_RECORD(FriendPostListResponseList, ArticleRecord,
               (std::vector<fd::Ref<FriendPostListResponseAttachments>>, Attachments),
               (fd::Ref<FriendPostListResponseUser>, User))
};

class FriendPostListResponse : public BaseListResponse {
public:
    TOV_RECORD(FriendPostListResponse, BaseListResponse,
               (std::vector<fd::Ref<FriendPostListResponseList>>, List))
};

} // namespace tov
