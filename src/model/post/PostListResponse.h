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
    std::vector<fd::Ref<PostListResponseList>> List;

    TOV_OBJECT(PostListResponse, BaseListResponse, prop("List", &PostListResponse::List))
};

} // namespace tov
