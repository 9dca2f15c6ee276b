// The reply of "Post.OptionTypeItem": the vote options of an announcement.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostOptionRecord.h"

#include <vector>

namespace tov {

// O_Sort is the option's position as the server sends it.
class PostOptionTypeItemResponseList : public PostOptionRecord {
public:
    JsonNumber O_Sort;
    JsonText CreateOn;
    JsonNumber PostOptionID;

    using L = PostOptionTypeItemResponseList;
    TOV_OBJECT(PostOptionTypeItemResponseList, PostOptionRecord, prop("O_Sort", &L::O_Sort),
               prop("CreateOn", &L::CreateOn), prop("PostOptionID", &L::PostOptionID))
};

class PostOptionTypeItemResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<PostOptionTypeItemResponseList>> List;

    TOV_OBJECT(PostOptionTypeItemResponse, BaseListResponse, prop("List", &PostOptionTypeItemResponse::List))
};

} // namespace tov
