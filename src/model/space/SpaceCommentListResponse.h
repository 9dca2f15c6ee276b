// The reply of "Space.CommentList": one page of comments on an article, each with its writer.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

// The writer, in the contact order of the user fields, without the password.
class SpaceCommentListResponseUser : public ContactUserRecord {
public:
    TOV_RECORD(SpaceCommentListResponseUser, ContactUserRecord,
               (JsonText, U_NickName),
               (JsonText, U_RelationName),
               (JsonText, U_Ext3),
               (JsonNumber, U_EID))
};

// A_FromUserID is the writer, A_ToUserID the user the comment is addressed to.
class SpaceCommentListResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(SpaceCommentListResponseList, QandelEntityProtocol,
               (JsonNumber, A_ToUserID),
               (JsonNumber, A_FromUserID),
               (JsonText, A_Content),
               (JsonText, CreateOn),
               (JsonNumber, A_ArticleID),
               (fd::Ref<SpaceCommentListResponseUser>, User),
               (JsonNumber, ArticleCommentID))
};

class SpaceCommentListResponse : public BaseListResponse {
public:
    TOV_RECORD(SpaceCommentListResponse, BaseListResponse,
               (std::vector<fd::Ref<SpaceCommentListResponseList>>, List))
};

} // namespace tov
