// The "Space.FriendPostList" call.
#include "core/FriendPostListRequest.h"

#include "model/space/FriendPostListResponse.h"

namespace tov {

// Fetches one page of posts for a user by GET; page number and size go out as decimal text without
// a range check here.
void FriendPostListRequest::FriendPostList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParams params{
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Space.FriendPostList", params, std::move(callback), FriendPostListResponse::staticClass());
}

} // namespace tov
