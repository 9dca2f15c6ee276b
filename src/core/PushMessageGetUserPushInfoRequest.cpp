// The "PushMessage.GetUserPushInfo" call.
#include "core/PushMessageGetUserPushInfoRequest.h"

#include "model/post/PushMessageGetUserPushInfoResponse.h"

namespace tov {

// Fetches a user's push details by GET, with the caller's lastUpdate text passed on as it came.
void PushMessageGetUserPushInfoRequest::PushMessageGetUserPushInfo(QandelCallback callback, const fd::Value& userid,
                                                                   std::string_view lastUpdate)
{
    // The user key is userid here, all in lower case, but userId in the push-count call.
    QandelParams params{{"userid", userid.description()}, {"lastUpdate", std::string(lastUpdate)}};
    send(HTTPVerb::GET, "PushMessage.GetUserPushInfo", params, std::move(callback),
         PushMessageGetUserPushInfoResponse::staticClass());
}

} // namespace tov
