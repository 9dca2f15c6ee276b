// The reply of "Friend.FirendSerarch": the users found by a code, to add as friends.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

class FriendFirendSerarchResponseList : public ContactUserRecord {
public:
    JsonNumber U_EID;
    JsonText U_Password;

    using L = FriendFirendSerarchResponseList;
    TOV_OBJECT(FriendFirendSerarchResponseList, ContactUserRecord, prop("U_EID", &L::U_EID),
               prop("U_Password", &L::U_Password))
};

class FriendFirendSerarchResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<FriendFirendSerarchResponseList>> List;

    TOV_OBJECT(FriendFirendSerarchResponse, BaseListResponse, prop("List", &FriendFirendSerarchResponse::List))
};

} // namespace tov
