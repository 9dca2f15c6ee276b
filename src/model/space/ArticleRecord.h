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
    TOV_RECORD(ArticleRecord, BaseListResponse,
               (JsonNumber, LikeCount),
               (JsonNumber, ArticleID),
               (JsonNumber, ComentCount),
               (JsonText, A_Content),
               (JsonText, CreateOn),
               (JsonNumber, A_UserID),
               (JsonText, DateModified))

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }
};

} // namespace tov
