// "Friend.InviteFreind": invites a user to be a friend.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class FriendInviteFreindRequest : public QandelRequest<FriendInviteFreindRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void FriendInviteFreind(QandelCallback callback, const fd::Value& userID, const fd::Value& toUserID);
};

} // namespace tov
