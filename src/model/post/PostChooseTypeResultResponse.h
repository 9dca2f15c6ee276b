// The reply of "Post.ChooseTypeResult" and "Post.HomeChooseTypeResult": the vote answers.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostAnswerRecord.h"

#include <vector>

namespace tov {

class PostChooseTypeResultResponseList : public PostAnswerRecord {
public:
    JsonText O_Content;

    TOV_OBJECT(PostChooseTypeResultResponseList, PostAnswerRecord,
               prop("O_Content", &PostChooseTypeResultResponseList::O_Content))
};

class PostChooseTypeResultResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<PostChooseTypeResultResponseList>> List;

    TOV_OBJECT(PostChooseTypeResultResponse, BaseListResponse, prop("List", &PostChooseTypeResultResponse::List))
};

} // namespace tov
