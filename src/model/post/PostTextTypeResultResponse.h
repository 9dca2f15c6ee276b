// The reply of "Post.TextTypeResult" and "Post.HomeTextTypeResult": the free-text answers.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostAnswerRecord.h"

#include <vector>

namespace tov {

// A free-text answer has no option text: an "O_Content" it carries is not read.
class PostTextTypeResultResponseList : public PostAnswerRecord {
public:
    TOV_OBJECT(PostTextTypeResultResponseList, PostAnswerRecord)
};

class PostTextTypeResultResponse : public BaseListResponse {
public:
    TOV_RECORD(PostTextTypeResultResponse, BaseListResponse,
               (std::vector<fd::Ref<PostTextTypeResultResponseList>>, List))
};

} // namespace tov
