// "Post.BoolTypeResult": the agree/disagree answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostBoolTypeResultRequest : public QandelRequest<PostBoolTypeResultRequest> {
public:
    // The callback receives a PostBoolTypeResultReseponse or the client's error.
    void PostBoolTypeResult(QandelCallback callback, const fd::Value& postID);
};

} // namespace tov
