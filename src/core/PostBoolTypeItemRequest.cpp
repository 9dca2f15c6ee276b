// The "Post.BoolTypeItem" call.
#include "core/PostBoolTypeItemRequest.h"

#include "model/post/PostBoolTypeItemResponse.h"

namespace tov {

// Requests the item data of one yes-or-no post by GET; only the post's id is sent, without a user.
void PostBoolTypeItemRequest::PostBoolTypeItem(QandelCallback callback, const fd::Value& postID)
{
    QandelParams params{{"postID", postID.description()}};
    send(HTTPVerb::GET, "Post.BoolTypeItem", params, std::move(callback), PostBoolTypeItemResponse::staticClass());
}

} // namespace tov
