// "TempFriend.List": the user's new friends.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class TempFriendListRequest : public QandelRequest<TempFriendListRequest> {
public:
    // The callback receives a TempFriendListResponse or the client's error.
    void TempFriendList(QandelCallback callback, const fd::Value& userID);
};

} // namespace tov
