// The "HealthCareInfo.List" call.
#include "core/HealthCareInfoListRequest.h"

#include "model/school/HealthCareInfoListResponse.h"

namespace tov {

// Fetches one page of a user's health care entries by GET, with HealthCareInfoListResponse as the
// reply class; the page values are sent as given, zero and negative ones included.
void HealthCareInfoListRequest::HealthCareInfoList(QandelCallback callback, const fd::Value& userId, int pageNo,
                                                   int pageSize)
{
    QandelParams params{
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "HealthCareInfo.List", params, std::move(callback), HealthCareInfoListResponse::staticClass());
}

} // namespace tov
