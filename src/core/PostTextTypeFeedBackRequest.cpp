// The "Post.TextTypeFeedBack" call.
#include "core/PostTextTypeFeedBackRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Reports a user's result for a post in one GET, with its three values turned into text by
// description().
void PostTextTypeFeedBackRequest::PostTextTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                       const fd::Value& postID, const fd::Value& result)
{
    QandelParams params{
        {"userId", userId.description()},
        {"postID", postID.description()},
        {"result", result.description()},
    };
    // params is lent to send by reference, while the callback is given away.
    send(HTTPVerb::GET, "Post.TextTypeFeedBack", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
