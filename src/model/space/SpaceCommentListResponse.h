// The reply of "Space.CommentList": one page of comments on an article, each with its writer.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

// The writer, in the contact order of the user fields, without the password.
class SpaceCommentListResponseUser : public ContactUserRecord {
public:
    JsonText U_NickName;
    JsonText U_RelationName;
    JsonText U_Ext3;
    JsonNumber U_EID;

    using L = SpaceCommentListResponseUser;
    TOV_OBJECT(SpaceCommentListResponseUser, ContactUserRecord, prop("U_NickName", &L::U_NickName),
               prop("U_RelationName", &L::U_RelationName), prop("U_Ext3", &L::U_Ext3), prop("U_EID", &L::U_EID))
};

// A_FromUserID is the writer, A_ToUserID the user the comment is addressed to.
class SpaceCommentListResponseList : public QandelEntityProtocol {
public:
    JsonNumber A_ToUserID;
    JsonNumber A_FromUserID;
    JsonText A_Content;
    JsonText CreateOn;
    JsonNumber A_ArticleID;
    fd::Ref<SpaceCommentListResponseUser> User;
    JsonNumber ArticleCommentID;

    using L = SpaceCommentListResponseList;
    TOV_OBJECT(SpaceCommentListResponseList, QandelEntityProtocol, prop("A_ToUserID", &L::A_ToUserID),
               prop("A_FromUserID", &L::A_FromUserID), prop("A_Content", &L::A_Content),
               prop("CreateOn", &L::CreateOn), prop("A_ArticleID", &L::A_ArticleID), prop("User", &L::User),
               prop("ArticleCommentID", &L::ArticleCommentID))
};

class SpaceCommentListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<SpaceCommentListResponseList>> List;

    TOV_OBJECT(SpaceCommentListResponse, BaseListResponse, prop("List", &SpaceCommentListResponse::List))
};

} // namespace tov
