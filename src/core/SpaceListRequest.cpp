// The "Space.List" call.
#include "core/SpaceListRequest.h"

#include "model/space/SpaceListResponse.h"

namespace tov {

// Fetches one page of a user's space articles by GET, with SpaceListResponse as the reply class.
void SpaceListRequest::SpaceList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    // The page values are written in decimal exactly as the caller gave them.
    QandelParams params{
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Space.List", params, std::move(callback), SpaceListResponse::staticClass());
}

} // namespace tov
