// "Space.FriendPostList": one page of friends' space articles.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class FriendPostListRequest : public QandelRequest<FriendPostListRequest> {
public:
    // The callback receives a FriendPostListResponse or the client's error.
    void FriendPostList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
