// The reply of "Post.BoolTypeResult" and "Post.HomeBoolTypeResult": the agree/disagree answers.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostAnswerRecord.h"

#include <vector>

namespace tov {

// Extends the shared answer shape with O_Content, so an entry of List pairs the chosen option's id
// in FB_Content with that option's text, without a lookup in the option list.
class PostBoolTypeResultReseponseList : public PostAnswerRecord {
public:
    TOV_RECORD(PostBoolTypeResultReseponseList, PostAnswerRecord,
               (JsonText, O_Content))
};

class PostBoolTypeResultReseponse : public BaseListResponse {
public:
    TOV_RECORD(PostBoolTypeResultReseponse, BaseListResponse,
               (std::vector<fd::Ref<PostBoolTypeResultReseponseList>>, List))
};

} // namespace tov
