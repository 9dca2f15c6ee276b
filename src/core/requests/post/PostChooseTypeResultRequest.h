// "Post.ChooseTypeResult": the vote answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostChooseTypeResultRequest : public QandelRequest<PostChooseTypeResultRequest> {
public:
    // The callback receives a PostChooseTypeResultResponse or the client's error.
    void PostChooseTypeResult(QandelCallback callback, const fd::Value& postID);
};

} // namespace tov
