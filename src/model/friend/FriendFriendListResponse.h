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
    TOV_RECORD(FriendFriendListResponseList, QandelEntityProtocol,
               (JsonNumber, FriendsID),
               (JsonText, U_MobileNo),
               (bool, F_IsFamilyMember),
               (JsonText, U_Email),
               (JsonNumber, F_FriendUserID),
               (JsonText, U_CName),
               (JsonText, U_Avatar),
               (JsonNumber, UserID),
               (JsonText, U_LoginName),
               (JsonNumber, F_UserID),
               (JsonText, U_CNamePY))

    bool isRecordField(const fd::Class& level, const fd::Property& field) const override;
};

class FriendFriendListResponse : public BaseListResponse {
public:
    TOV_RECORD(FriendFriendListResponse, BaseListResponse,
               (std::vector<fd::Ref<FriendFriendListResponseList>>, List))
};

} // namespace tov
