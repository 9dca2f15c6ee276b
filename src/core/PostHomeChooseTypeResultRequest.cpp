// The "Post.HomeChooseTypeResult" call.
#include "core/PostHomeChooseTypeResultRequest.h"

#include "model/post/PostChooseTypeResultResponse.h"

namespace tov {

// Requests a post's choice results for a given user by GET, reusing the reply class of
// PostChooseTypeResultRequest; the post id precedes the user id in the signature.
void PostHomeChooseTypeResultRequest::PostHomeChooseTypeResult(QandelCallback callback, const fd::Value& postID,
                                                               const fd::Value& userId)
{
    QandelParams params{{"postID", postID.description()}, {"userId", userId.description()}};
    send(HTTPVerb::GET, "Post.HomeChooseTypeResult", params, std::move(callback),
         PostChooseTypeResultResponse::staticClass());
}

} // namespace tov
