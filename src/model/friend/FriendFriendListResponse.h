// The reply of "Friend.FriendList": one page of the user's friends.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

// A friendship with the friend's user fields (UserID, U_LoginName, U_CName,
// U_Avatar, U_Email, U_MobileNo describe the friend). U_CNamePY is the
// contacts tab's index letter of U_CName: the tab fills it, and it is
// neither read from JSON nor archived, yet readable by name for the tab's
// filter.
class FriendFriendListResponseList : public QandelEntityProtocol {
public:
    JsonNumber FriendsID;
    JsonText U_MobileNo;
    bool F_IsFamilyMember = false;
    JsonText U_Email;
    JsonNumber F_FriendUserID;
    JsonText U_CName;
    JsonText U_Avatar;
    JsonNumber UserID;
    JsonText U_LoginName;
    JsonNumber F_UserID;
    JsonText U_CNamePY;

    bool isRecordField(const fd::Class& level, const fd::Property& field) const override;

    using L = FriendFriendListResponseList;
    TOV_OBJECT(FriendFriendListResponseList, QandelEntityProtocol, prop("FriendsID", &L::FriendsID),
               prop("U_MobileNo", &L::U_MobileNo), prop("F_IsFamilyMember", &L::F_IsFamilyMember),
               prop("U_Email", &L::U_Email), prop("F_FriendUserID", &L::F_FriendUserID),
               prop("U_CName", &L::U_CName), prop("U_Avatar", &L::U_Avatar), prop("UserID", &L::UserID),
               prop("U_LoginName", &L::U_LoginName), prop("F_UserID", &L::F_UserID),
               prop("U_CNamePY", &L::U_CNamePY))
};

class FriendFriendListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<FriendFriendListResponseList>> List;

    TOV_OBJECT(FriendFriendListResponse, BaseListResponse, prop("List", &FriendFriendListResponse::List))
};

} // namespace tov
