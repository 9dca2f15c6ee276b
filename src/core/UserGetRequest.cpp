// The "User.Get" call.
#include "core/UserGetRequest.h"

#include "model/user/UserGetResponse.h"

namespace tov {

void UserGetRequest::UserGet(QandelCallback callback, const fd::Value& userID)
{
    QandelParams params{{"userID", userID.description()}};
    send(HTTPVerb::GET, "User.Get", params, std::move(callback), UserGetResponse::staticClass());
}

} // namespace tov
