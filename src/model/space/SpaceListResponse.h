// The reply of "Space.List": one page of the user's own articles.
#pragma once

#include "model/BaseListResponse.h"
#include "model/space/ArticleAttachmentRecord.h"
#include "model/space/ArticleRecord.h"

#include <vector>

namespace tov {

class SpaceListResponseAttachments : public ArticleAttachmentRecord {
public:
    TOV_OBJECT(SpaceListResponseAttachments, ArticleAttachmentRecord)
};

class SpaceListResponseList : public ArticleRecord {
public:
    std::vector<fd::Ref<SpaceListResponseAttachments>> Attachments;

    TOV_OBJECT(SpaceListResponseList, ArticleRecord, prop("Attachments", &SpaceListResponseList::Attachments))
};

class SpaceListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<SpaceListResponseList>> List;

    TOV_OBJECT(SpaceListResponse, BaseListResponse, prop("List", &SpaceListResponse::List))
};

} // namespace tov
