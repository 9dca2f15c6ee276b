// The reply of "Space.List": one page of the user's own articles.
#pragma once

#include "model/BaseListResponse.h"
#include "model/space/ArticleAttachmentRecord.h"
#include "model/space/ArticleRecord.h"

#include <vector>

namespace tov {

// Builds the page from the shared article shape, to which an entry adds its attachments but,
// unlike a friend's article, no author.
class SpaceListResponseAttachments : public ArticleAttachmentRecord {
public:
    TOV_OBJECT(SpaceListResponseAttachments, ArticleAttachmentRecord)
};

// Obj of SpaceGetResponse has this type too, so a field added here also joins the single-article
// reply.
class SpaceListResponseList : public ArticleRecord {
public:
    TOV_RECORD(SpaceListResponseList, ArticleRecord,
               (std::vector<fd::Ref<SpaceListResponseAttachments>>, Attachments))
};

class SpaceListResponse : public BaseListResponse {
public:
    TOV_RECORD(SpaceListResponse, BaseListResponse,
               (std::vector<fd::Ref<SpaceListResponseList>>, List))
};

} // namespace tov
