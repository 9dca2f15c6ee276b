// The shape of one space article, shared by own and friends' articles; each
// carrier adds its attachment list, a friend's article also its author.
#pragma once

#include "model/BaseListResponse.h"

namespace tov {

// Derives from the list envelope, yet is a plain entity record: only the
// article's fields are read and archived, so Property and Error stay empty.
// The article screen raises LikeCount and ComentCount after a like or a comment.
class ArticleRecord : public BaseListResponse {
public:
    JsonNumber LikeCount;
    JsonNumber ArticleID;
    JsonNumber ComentCount;
    JsonText A_Content;
    JsonText CreateOn;
    JsonNumber A_UserID;
    JsonText DateModified;

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }

    using A = ArticleRecord;
    TOV_OBJECT(ArticleRecord, BaseListResponse, prop("LikeCount", &A::LikeCount), prop("ArticleID", &A::ArticleID),
               prop("ComentCount", &A::ComentCount), prop("A_Content", &A::A_Content), prop("CreateOn", &A::CreateOn),
               prop("A_UserID", &A::A_UserID), prop("DateModified", &A::DateModified))
};

} // namespace tov
