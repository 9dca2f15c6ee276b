// The "Friend.FriendAdd" call.
#include "core/FriendAddRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends both users' ids in a GET; they share one type, so swapped arguments would compile and
// reverse the request's direction.
void FriendAddRequest::AddRequest(QandelCallback callback, const fd::Value& userID, const fd::Value& toUserID)
{
    QandelParams params{{"toUserID", toUserID.description()}, {"userID", userID.description()}};
    send(HTTPVerb::GET, "Friend.FriendAdd", params, std::move(callback), BaseObjResponse::staticClass(), std::string(),
         0);
}

} // namespace tov
