// "Friend.FriendList": one page of the user's friends.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class FriendFriendListRequest : public QandelRequest<FriendFriendListRequest> {
public:
    // The callback receives a FriendFriendListResponse or the client's error.
    void FriendList(QandelCallback callback, std::string_view userID, int pageNo, int pageSize);
};

} // namespace tov
