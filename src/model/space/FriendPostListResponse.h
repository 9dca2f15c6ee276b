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
    JsonText U_NickName;
    JsonText U_RelationName;
    JsonText U_Ext3;
    JsonNumber U_EID;
    JsonText U_Password;

    using L = FriendPostListResponseUser;
    TOV_OBJECT(FriendPostListResponseUser, ContactUserRecord, prop("U_NickName", &L::U_NickName),
               prop("U_RelationName", &L::U_RelationName), prop("U_Ext3", &L::U_Ext3), prop("U_EID", &L::U_EID),
               prop("U_Password", &L::U_Password))
};

class FriendPostListResponseList : public ArticleRecord {
public:
    std::vector<fd::Ref<FriendPostListResponseAttachments>> Attachments;
    fd::Ref<FriendPostListResponseUser> User;

    TOV_OBJECT(FriendPostListResponseList, ArticleRecord, prop("Attachments", &FriendPostListResponseList::Attachments),
               prop("User", &FriendPostListResponseList::User))
};

class FriendPostListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<FriendPostListResponseList>> List;

    TOV_OBJECT(FriendPostListResponse, BaseListResponse, prop("List", &FriendPostListResponse::List))
};

} // namespace tov
