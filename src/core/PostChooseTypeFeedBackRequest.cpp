// The "Post.ChooseTypeFeedBack" call.
#include "core/PostChooseTypeFeedBackRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Records a user's choice on a post through a GET with the same parameters as
// PostBoolTypeFeedBackRequest; only the method name tells the two kinds of answer apart.
void PostChooseTypeFeedBackRequest::PostChooseTypeFeedBack(QandelCallback callback, const fd::Value& userId,
                                                           const fd::Value& postID, const fd::Value& result)
{
    QandelParams params{
        {"userId", userId.description()},
        {"postID", postID.description()},
        {"result", result.description()},
    };
    send(HTTPVerb::GET, "Post.ChooseTypeFeedBack", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
