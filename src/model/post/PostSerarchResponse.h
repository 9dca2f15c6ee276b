// The reply of "Post.Serarch": announcements found by a code.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostRecord.h"

#include <vector>

namespace tov {

class PostSerarchResponseList : public PostRecord {
public:
    TOV_OBJECT(PostSerarchResponseList, PostRecord)
};

class PostSerarchResponse : public BaseListResponse {
public:
    TOV_RECORD(PostSerarchResponse, BaseListResponse,
               (std::vector<fd::Ref<PostSerarchResponseList>>, List))
};

} // namespace tov
