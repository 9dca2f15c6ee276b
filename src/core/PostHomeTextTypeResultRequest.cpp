// The "Post.HomeTextTypeResult" call.
#include "core/PostHomeTextTypeResultRequest.h"

#include "model/post/PostTextTypeResultResponse.h"

namespace tov {

// Requests a post's text answers for a given user by GET; both ids are fd::Values, so only the
// argument order tells post from user.
void PostHomeTextTypeResultRequest::PostHomeTextTypeResult(QandelCallback callback, const fd::Value& postID,
                                                           const fd::Value& userId)
{
    QandelParams params{{"postID", postID.description()}, {"userId", userId.description()}};
    send(HTTPVerb::GET, "Post.HomeTextTypeResult", params, std::move(callback),
         PostTextTypeResultResponse::staticClass());
}

} // namespace tov
