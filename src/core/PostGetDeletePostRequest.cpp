// The "Post.GetDeletePost" call.
#include "core/PostGetDeletePostRequest.h"

#include "model/post/PostGetDeletePostResponse.h"

namespace tov {

// Requests deleted posts for a user by GET, relative to lastUpdate, which is forwarded as text;
// its format is left to the caller.
void PostGetDeletePostRequest::PostGetDeletePost(QandelCallback callback, const fd::Value& userId,
                                                 std::string_view lastUpdate)
{
    QandelParams params{{"userId", userId.description()}, {"lastUpdate", std::string(lastUpdate)}};
    send(HTTPVerb::GET, "Post.GetDeletePost", params, std::move(callback), PostGetDeletePostResponse::staticClass());
}

} // namespace tov
