// "User.Get": another user's profile.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class UserGetRequest : public QandelRequest<UserGetRequest> {
public:
    // The callback receives a UserGetResponse or the client's error.
    void UserGet(QandelCallback callback, const fd::Value& userID);
};

} // namespace tov
