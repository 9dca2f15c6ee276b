// The "Friend.FriendList" call.
#include "core/FriendFriendListRequest.h"

#include "model/friend/FriendFriendListResponse.h"

namespace tov {

// Fetches one page of a user's friends by GET; unlike most sibling calls it takes the id as text,
// not as an fd::Value.
void FriendFriendListRequest::FriendList(QandelCallback callback, std::string_view userID, int pageNo, int pageSize)
{
    QandelParams params{
        {"userID", std::string(userID)},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Friend.FriendList", params, std::move(callback), FriendFriendListResponse::staticClass());
}

} // namespace tov
