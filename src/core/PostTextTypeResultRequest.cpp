// The "Post.TextTypeResult" call.
#include "core/PostTextTypeResultRequest.h"

#include "model/post/PostTextTypeResultResponse.h"

namespace tov {

// Asks for the text-type result of a single post by GET, with PostTextTypeResultResponse as the
// reply class for the callback.
void PostTextTypeResultRequest::PostTextTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParams params{{"postID", postID.description()}};
    send(HTTPVerb::GET, "Post.TextTypeResult", params, std::move(callback), PostTextTypeResultResponse::staticClass());
}

} // namespace tov
