// The "Post.BoolTypeFeedBack" call.
#include "core/PostBoolTypeFeedBackRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Records a user's answer to a yes-or-no post through a GET; the result is sent as whatever text
// its description() gives, with no check that it is boolean.
void PostBoolTypeFeedBackRequest::PostBoolTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                       const fd::Value& postID, const fd::Value& result)
{
    QandelParams params{
        {"userId", userId.description()},
        {"postID", postID.description()},
        {"result", result.description()},
    };
    send(HTTPVerb::GET, "Post.BoolTypeFeedBack", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
