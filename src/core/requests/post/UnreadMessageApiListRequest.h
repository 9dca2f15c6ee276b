// "UnreadMessageApi.List": the unread counts of a user since a time.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class UnreadMessageApiListRequest : public QandelRequest<UnreadMessageApiListRequest> {
public:
    // Sends the user id as its decimal text; without a user id (nil or null)
    // nothing is sent and the callback never runs. The callback receives an
    // UnreadMessageApiListResponse or the client's error.
    void UnreadMessageApiList(QandelCallback callback, const fd::Value& userId, std::string_view type,
                              std::string_view time);
};

} // namespace tov
