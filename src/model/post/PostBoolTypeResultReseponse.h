// The reply of "Post.BoolTypeResult" and "Post.HomeBoolTypeResult": the agree/disagree answers.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostAnswerRecord.h"

#include <vector>

namespace tov {

class PostBoolTypeResultReseponseList : public PostAnswerRecord {
public:
    JsonText O_Content;

    TOV_OBJECT(PostBoolTypeResultReseponseList, PostAnswerRecord,
               prop("O_Content", &PostBoolTypeResultReseponseList::O_Content))
};

class PostBoolTypeResultReseponse : public BaseListResponse {
public:
    std::vector<fd::Ref<PostBoolTypeResultReseponseList>> List;

    TOV_OBJECT(PostBoolTypeResultReseponse, BaseListResponse, prop("List", &PostBoolTypeResultReseponse::List))
};

} // namespace tov
