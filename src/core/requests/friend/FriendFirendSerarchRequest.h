// "Friend.FirendSerarch": searches for people to add as friends.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class FriendFirendSerarchRequest : public QandelRequest<FriendFirendSerarchRequest> {
public:
    // The code goes into the call percent-escaped, so the query carries it escaped
    // twice and the signature covers the once-escaped text.
    // The callback receives a FriendFirendSerarchResponse or the client's error.
    void FirendSerarch(QandelCallback callback, std::string_view code);
};

} // namespace tov
