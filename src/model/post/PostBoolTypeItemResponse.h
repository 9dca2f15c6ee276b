// The reply of "Post.BoolTypeItem": the agree/disagree options of an announcement.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostOptionRecord.h"

#include <vector>

namespace tov {

class PostBoolTypeItemResponseList : public PostOptionRecord {
public:
    TOV_RECORD(PostBoolTypeItemResponseList, PostOptionRecord,
               (JsonText, CreateOn),
               (JsonNumber, PostBoolOptionID))
};

class PostBoolTypeItemResponse : public BaseListResponse {
public:
    TOV_RECORD(PostBoolTypeItemResponse, BaseListResponse,
               (std::vector<fd::Ref<PostBoolTypeItemResponseList>>, List))
};

} // namespace tov
