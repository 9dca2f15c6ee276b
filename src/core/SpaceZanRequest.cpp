// The "Space.Zan" call.
#include "core/SpaceZanRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends a user's Zan for an article by GET; the two ids are the whole request.
void SpaceZanRequest::SpaceZan(QandelCallback callback, const fd::Value& userId, const fd::Value& articleID)
{
    QandelParams params{{"userId", userId.description()}, {"articleID", articleID.description()}};
    send(HTTPVerb::GET, "Space.Zan", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
