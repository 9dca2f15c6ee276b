// The reply of "Friend.GetUserRelation": the friendship between two users, when there is one.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

class FriendGetUserRelationResponseObj : public QandelEntityProtocol {
public:
    JsonNumber F_FriendUserID;
    JsonNumber F_UserID;
    JsonText CreateOn;
    bool F_IsFamilyMember = false;
    JsonNumber FriendsID;

    using O = FriendGetUserRelationResponseObj;
    TOV_OBJECT(FriendGetUserRelationResponseObj, QandelEntityProtocol, prop("F_FriendUserID", &O::F_FriendUserID),
               prop("F_UserID", &O::F_UserID), prop("CreateOn", &O::CreateOn),
               prop("F_IsFamilyMember", &O::F_IsFamilyMember), prop("FriendsID", &O::FriendsID))
};

// The profile screen reads only whether Obj is there: a missing "Obj" still
// gives an (empty) record, so only "Obj": null means no friendship.
class FriendGetUserRelationResponse : public BaseObjResponse {
public:
    fd::Ref<FriendGetUserRelationResponseObj> Obj;

    TOV_OBJECT(FriendGetUserRelationResponse, BaseObjResponse, prop("Obj", &FriendGetUserRelationResponse::Obj))
};

} // namespace tov
