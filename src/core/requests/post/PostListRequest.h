// "Post.List": one page of announcements of a type.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostListRequest : public QandelRequest<PostListRequest> {
public:
    // The callback receives a PostListResponse or the client's error.
    void PostList(QandelCallback callback, int typeId, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
