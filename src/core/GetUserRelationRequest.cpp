// The "Friend.GetUserRelation" call.
#include "core/GetUserRelationRequest.h"

#include "model/friend/FriendGetUserRelationResponse.h"

namespace tov {

// Asks by GET how two users are related; the target id comes first here, the reverse of
// FriendAddRequest's order, and the compiler cannot catch a swap.
void GetUserRelationRequest::GetUserRelation(QandelCallback callback, const fd::Value& toUserId,
                                             const fd::Value& userId)
{
    QandelParams params{{"toUserId", toUserId.description()}, {"userId", userId.description()}};
    send(HTTPVerb::GET, "Friend.GetUserRelation", params, std::move(callback),
         FriendGetUserRelationResponse::staticClass(), std::string(), 0);
}

} // namespace tov
