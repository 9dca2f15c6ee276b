// The reply of "Post.List": one page of announcements.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostRecord.h"

#include <vector>

namespace tov {

class PostListResponseList : public PostRecord {
public:
    TOV_OBJECT(PostListResponseList, PostRecord)
};

class PostListResponse : public BaseListResponse {
public:
    TOV_RECORD(PostListResponse, BaseListResponse,
               (std::vector<fd::Ref<PostListResponseList>>, List))
};

} // namespace tov
