// The "Post.ChooseTypeResult" call.
#include "core/PostChooseTypeResultRequest.h"

#include "model/post/PostChooseTypeResultResponse.h"

namespace tov {

// Requests one post's choice results by GET; its reply class also serves
// PostHomeChooseTypeResultRequest, so a change there affects both.
void PostChooseTypeResultRequest::PostChooseTypeResult(QandelCallback callback, const fd::Value& postID)
{
    QandelParams params{{"postID", postID.description()}};
    send(HTTPVerb::GET, "Post.ChooseTypeResult", params, std::move(callback),
         PostChooseTypeResultResponse::staticClass());
}

} // namespace tov
