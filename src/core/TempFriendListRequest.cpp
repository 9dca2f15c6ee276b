// The "TempFriend.List" call.
#include "core/TempFriendListRequest.h"

#include "model/friend/TempFriendListResponse.h"

namespace tov {

// Lists a user's temporary friends by GET, in one request without paging, with
// TempFriendListResponse as the reply class.
void TempFriendListRequest::TempFriendList(QandelCallback callback, const fd::Value& userID)
{
    QandelParams params{{"userID", userID.description()}};
    send(HTTPVerb::GET, "TempFriend.List", params, std::move(callback), TempFriendListResponse::staticClass());
}

} // namespace tov
