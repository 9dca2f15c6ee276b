// The reply of "Friend.GetUserRelation": the friendship between two users, when there is one.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

class FriendGetUserRelationResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(FriendGetUserRelationResponseObj, QandelEntityProtocol,
               (JsonNumber, F_FriendUserID),
               (JsonNumber, F_UserID),
               (JsonText, CreateOn),
               (bool, F_IsFamilyMember),
               (JsonNumber, FriendsID))
};

// The profile screen reads only whether Obj is there: a missing "Obj" still
// gives an (empty) record, so only "Obj": null means no friendship.
class FriendGetUserRelationResponse : public BaseObjResponse {
public:
    TOV_RECORD(FriendGetUserRelationResponse, BaseObjResponse,
               (fd::Ref<FriendGetUserRelationResponseObj>, Obj))
};

} // namespace tov
