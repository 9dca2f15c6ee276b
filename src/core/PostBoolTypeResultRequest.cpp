// The "Post.BoolTypeResult" call.
#include "core/PostBoolTypeResultRequest.h"

#include "model/post/PostBoolTypeResultReseponse.h"

namespace tov {

// Requests one post's yes-or-no results by GET; its reply class is shared with
// PostHomeBoolTypeResultRequest, which also sends a user id.
void PostBoolTypeResultRequest::PostBoolTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParams params{{"postID", postID.description()}};
    send(HTTPVerb::GET, "Post.BoolTypeResult", params, std::move(callback), PostBoolTypeResultReseponse::staticClass());
}

} // namespace tov
