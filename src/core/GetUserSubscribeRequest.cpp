// The "User.GetUserSubscribe" call.
#include "core/GetUserSubscribeRequest.h"

#include "model/user/GetUserSubscribeResponse.h"

namespace tov {

// Requests one user's subscription data by GET, naming GetUserSubscribeResponse as the class for
// the reply that reaches the callback.
void GetUserSubscribeRequest::GetUserSubscribe(QandelCallback callback, const fd::Value& userId)
{
    QandelParams params{{"userId", userId.description()}};
    send(HTTPVerb::GET, "User.GetUserSubscribe", params, std::move(callback), GetUserSubscribeResponse::staticClass());
}

} // namespace tov
