// The "Post.List" call.
#include "core/PostListRequest.h"

#include "model/post/PostListResponse.h"

namespace tov {

// Fetches one page of a user's posts of one type by GET; typeId is always sent, with no value
// treated as "all types" here.
void PostListRequest::PostList(QandelCallback callback, int typeId, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParams params{
        {"typeId", std::to_string(typeId)},
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Post.List", params, std::move(callback), PostListResponse::staticClass());
}

} // namespace tov
