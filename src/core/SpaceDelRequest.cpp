// The "Space.Del" call.
#include "core/SpaceDelRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Asks the server by GET to delete one article, with its id sent as text by description().
void SpaceDelRequest::SpaceDel(QandelCallback callback, const fd::Value& articleID)
{
    QandelParams params{{"atrileId", articleID.description()}};
    send(HTTPVerb::GET, "Space.Del", params, std::move(callback), BaseObjResponse::staticClass(), std::string(), 0);
}

} // namespace tov
