// The reply of "TempFriend.List": the user's new friends.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

class TempFriendListResponseList : public ContactUserRecord {
public:
    JsonText U_NickName;
    JsonText U_RelationName;
    JsonText U_Password;

    using L = TempFriendListResponseList;
    TOV_OBJECT(TempFriendListResponseList, ContactUserRecord, prop("U_NickName", &L::U_NickName),
               prop("U_RelationName", &L::U_RelationName), prop("U_Password", &L::U_Password))
};

class TempFriendListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<TempFriendListResponseList>> List;

    TOV_OBJECT(TempFriendListResponse, BaseListResponse, prop("List", &TempFriendListResponse::List))
};

} // namespace tov
