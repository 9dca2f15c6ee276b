// "HealthCareInfo.List": one page of healthcare notices.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class HealthCareInfoListRequest : public QandelRequest<HealthCareInfoListRequest> {
public:
    // The callback receives a HealthCareInfoListResponse or the client's error.
    void HealthCareInfoList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
