// "Friend.GetUserRelation": the friendship between two users.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class GetUserRelationRequest : public QandelRequest<GetUserRelationRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a FriendGetUserRelationResponse or the client's error.
    void GetUserRelation(QandelCallback callback, const fd::Value& toUserId, const fd::Value& userId);
};

} // namespace tov
