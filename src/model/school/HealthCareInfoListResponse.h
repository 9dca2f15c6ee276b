// The reply of "HealthCareInfo.List": one page of healthcare notices.
#pragma once

#include "model/BaseListResponse.h"

#include <vector>

namespace tov {

class HealthCareInfoListResponseList : public QandelEntityProtocol {
public:
    JsonNumber H_SchoolId;
    JsonText H_ToOrganIDStr;
    JsonText CreateOn;
    JsonNumber HealthCareInfoId;
    JsonText H_Title;
    JsonText H_Autor;
    JsonNumber H_UserId;
    JsonText H_SendDesc;
    JsonText H_Content;

    using L = HealthCareInfoListResponseList;
    TOV_OBJECT(HealthCareInfoListResponseList, QandelEntityProtocol, prop("H_SchoolId", &L::H_SchoolId),
               prop("H_ToOrganIDStr", &L::H_ToOrganIDStr), prop("CreateOn", &L::CreateOn),
               prop("HealthCareInfoId", &L::HealthCareInfoId), prop("H_Title", &L::H_Title),
               prop("H_Autor", &L::H_Autor), prop("H_UserId", &L::H_UserId), prop("H_SendDesc", &L::H_SendDesc),
               prop("H_Content", &L::H_Content))
};

class HealthCareInfoListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<HealthCareInfoListResponseList>> List;

    TOV_OBJECT(HealthCareInfoListResponse, BaseListResponse, prop("List", &HealthCareInfoListResponse::List))
};

} // namespace tov
