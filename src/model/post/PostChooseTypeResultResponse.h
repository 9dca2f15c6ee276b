// The reply of "Post.ChooseTypeResult" and "Post.HomeChooseTypeResult": the vote answers.
#pragma once

#include "model/BaseListResponse.h"
#include "model/post/PostAnswerRecord.h"

#include <vector>

namespace tov {

// Gives vote answers the same fields as agree/disagree answers but in separate classes, so a field
// added here does not reach that reply; one added to PostAnswerRecord reaches both, and the
// free-text answers too.
class PostChooseTypeResultResponseList : public PostAnswerRecord {
public:
    TOV_RECORD(PostChooseTypeResultResponseList, PostAnswerRecord,
               (JsonText, O_Content))
};

class PostChooseTypeResultResponse : public BaseListResponse {
public:
    TOV_RECORD(PostChooseTypeResultResponse, BaseListResponse,
               (std::vector<fd::Ref<PostChooseTypeResultResponseList>>, List))
};

} // namespace tov
