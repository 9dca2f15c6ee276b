// "Friend.FriendAdd": adds a friend.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class FriendAddRequest : public QandelRequest<FriendAddRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void AddRequest(QandelCallback callback, const fd::Value& userID, const fd::Value& toUserID);
};

} // namespace tov
