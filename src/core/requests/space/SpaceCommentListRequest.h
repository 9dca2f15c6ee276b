// "Space.CommentList": one page of the comments on a space article.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class SpaceCommentListRequest : public QandelRequest<SpaceCommentListRequest> {
public:
    // The callback receives a SpaceCommentListResponse or the client's error.
    void SpaceCommentList(QandelCallback callback, const fd::Value& articleID, int pageNo, int pageSize);
};

} // namespace tov
