// The reply of "HealthCareInfo.List": one page of healthcare notices.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

// Models the page as a list envelope over flat records. Unlike homework and album notices, a
// record has no picture list and derives straight from the entity base, so it needs no
// isRecordField override. The H_ fields match the homework notice's; the id is HealthCareInfoId.
class HealthCareInfoListResponseList : public QandelEntityProtocol {
public:
    TOV_RECORD(HealthCareInfoListResponseList, QandelEntityProtocol,
               (JsonNumber, H_SchoolId),
               (JsonText, H_ToOrganIDStr),
               (JsonText, CreateOn),
               (JsonNumber, HealthCareInfoId),
               (JsonText, H_Title),
               (JsonText, H_Autor),
               (JsonNumber, H_UserId),
               (JsonText, H_SendDesc),
               (JsonText, H_Content))
};

class HealthCareInfoListResponse : public BaseListResponse {
public:
    TOV_RECORD(HealthCareInfoListResponse, BaseListResponse,
               (std::vector<fd::Ref<HealthCareInfoListResponseList>>, List))
};

} // namespace tov
