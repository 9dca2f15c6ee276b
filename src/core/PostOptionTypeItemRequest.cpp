// The "Post.OptionTypeItem" call.
#include "core/PostOptionTypeItemRequest.h"

#include "model/post/PostOptionTypeItemResponse.h"

namespace tov {

// Requests the selectable items of one post by GET; the post's id is the only parameter, and
// PostOptionTypeItemResponse the reply class.
void PostOptionTypeItemRequest::PostOptionTypeItem(QandelCallback callback, const fd::Value& postID)
{
    QandelParams params{{"postID", postID.description()}};
    send(HTTPVerb::GET, "Post.OptionTypeItem", params, std::move(callback), PostOptionTypeItemResponse::staticClass());
}

} // namespace tov
