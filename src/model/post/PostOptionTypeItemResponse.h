// The reply of "Post.OptionTypeItem": the vote options of an announcement.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostOptionRecord.h"

#include <vector>

namespace tov {

// O_Sort is the option's position as the server sends it.
class PostOptionTypeItemResponseList : public PostOptionRecord {
public:
    TOV_RECORD(PostOptionTypeItemResponseList, PostOptionRecord,
               (JsonNumber, O_Sort),
               (JsonText, CreateOn),
               (JsonNumber, PostOptionID))
};

class PostOptionTypeItemResponse : public BaseListResponse {
public:
    TOV_RECORD(PostOptionTypeItemResponse, BaseListResponse,
               (std::vector<fd::Ref<PostOptionTypeItemResponseList>>, List))
};

} // namespace tov
