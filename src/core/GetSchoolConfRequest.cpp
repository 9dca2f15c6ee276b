// The "ConfigApi.GetSchoolConf" call.
#include "core/GetSchoolConfRequest.h"

#include "model/organization/GetSchoolConfResponse.h"

namespace tov {

// Requests the configuration for one user id by GET, with the reply handled as a
// GetSchoolConfResponse and delivered through the callback.
void GetSchoolConfRequest::GetSchoolConf(QandelCallback callback, const fd::Value& userId)
{
    QandelParams params{{"userId", userId.description()}};
    send(HTTPVerb::GET, "ConfigApi.GetSchoolConf", params, std::move(callback), GetSchoolConfResponse::staticClass());
}

} // namespace tov
