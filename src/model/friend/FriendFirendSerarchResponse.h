// The reply of "Friend.FirendSerarch": the users found by a code, to add as friends.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

class FriendFirendSerarchResponseList : public ContactUserRecord {
public:
    TOV_RECORD(FriendFirendSerarchResponseList, ContactUserRecord,
               (JsonNumber, U_EID),
               (JsonText, U_Password))
};

class FriendFirendSerarchResponse : public BaseListResponse {
public:
    TOV_RECORD(FriendFirendSerarchResponse, BaseListResponse,
               (std::vector<fd::Ref<FriendFirendSerarchResponseList>>, List))
};

} // namespace tov
