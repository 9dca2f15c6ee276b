// The "Post.HomeBoolTypeResult" call.
#include "core/PostHomeBoolTypeResultRequest.h"

#include "model/post/PostBoolTypeResultReseponse.h"

namespace tov {

// Requests a post's yes-or-no results for a given user by GET; the post comes first and the user
// second, the reverse of the feedback calls' order.
void PostHomeBoolTypeResultRequest::PostHomeBoolTypeResult(QandelCallback callback, const fd::Value& postID,
                                                           const fd::Value& userId)
{
    QandelParams params{{"postID", postID.description()}, {"userId", userId.description()}};
    send(HTTPVerb::GET, "Post.HomeBoolTypeResult", params, std::move(callback),
         PostBoolTypeResultReseponse::staticClass());
}

} // namespace tov
