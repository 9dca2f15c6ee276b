// The "Space.Get" call.
#include "core/SpaceGetRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Fetches one article by GET; the id arrives as text already, so it is copied rather than
// described.
void SpaceGetRequest::SpaceGet(QandelCallback callback, std::string_view articleID)
{
    QandelParams params{{"articleID", std::string(articleID)}};
    send(HTTPVerb::GET, "Space.Get", params, std::move(callback), BaseObjResponse::staticClass());
}

} // namespace tov
