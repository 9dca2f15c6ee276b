// The "Friend.InviteFreind" call.
#include "core/FriendInviteFreindRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends a GET with the same two parameters as FriendAddRequest but to another method, so the user
// comes first and the target second here too.
void FriendInviteFreindRequest::FriendInviteFreind(QandelCallback callback, const fd::Value& userID,
                                                   const fd::Value& toUserID)
{
    QandelParams params{{"toUserID", toUserID.description()}, {"userID", userID.description()}};
    send(HTTPVerb::GET, "Friend.InviteFreind", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string(), 0);
}

} // namespace tov
