// The reply of "TempFriend.List": the user's new friends.
#pragma once

#include "model/BaseListResponse.h"
#include "model/user/ContactUserRecord.h"

#include <vector>

namespace tov {

// Extends ContactUserRecord by three text fields and gathers such elements in the reply's List. A
// missing or null List gives an empty vector, but a null element inside it fails the whole reply.
class TempFriendListResponseList : public ContactUserRecord {
public:
    TOV_RECORD(TempFriendListResponseList, ContactUserRecord,
               (JsonText, U_NickName),
               (JsonText, U_RelationName),
               (JsonText, U_Password))
};

class TempFriendListResponse : public BaseListResponse {
public:
    TOV_RECORD(TempFriendListResponse, BaseListResponse,
               (std::vector<fd::Ref<TempFriendListResponseList>>, List))
};

} // namespace tov
