// The reply of "Post.BoolTypeItem": the agree/disagree options of an announcement.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostOptionRecord.h"

#include <vector>

namespace tov {

class PostBoolTypeItemResponseList : public PostOptionRecord {
public:
    JsonText CreateOn;
    JsonNumber PostBoolOptionID;

    TOV_OBJECT(PostBoolTypeItemResponseList, PostOptionRecord,
               prop("CreateOn", &PostBoolTypeItemResponseList::CreateOn),
               prop("PostBoolOptionID", &PostBoolTypeItemResponseList::PostBoolOptionID))
};

class PostBoolTypeItemResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<PostBoolTypeItemResponseList>> List;

    TOV_OBJECT(PostBoolTypeItemResponse, BaseListResponse, prop("List", &PostBoolTypeItemResponse::List))
};

} // namespace tov
