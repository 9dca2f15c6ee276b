// The "PushMessage.GetUserPushCount" call.
#include "core/PushMessageGetUserPushCountRequest.h"

#include "model/post/PushMessageGetUserPushCountResponse.h"

namespace tov {

// Asks by GET how many pushes a user has, measured against the caller's lastUpdate text.
void PushMessageGetUserPushCountRequest::PushMessageGetUserPushCount(QandelCallback callback, const fd::Value& userId,
                                                                     std::string_view lastUpdate)
{
    // lastUpdate goes out unchanged; the copy gives params its own string instead of a view.
    QandelParams params{{"userId", userId.description()}, {"lastUpdate", std::string(lastUpdate)}};
    send(HTTPVerb::GET, "PushMessage.GetUserPushCount", params, std::move(callback),
         PushMessageGetUserPushCountResponse::staticClass());
}

} // namespace tov
