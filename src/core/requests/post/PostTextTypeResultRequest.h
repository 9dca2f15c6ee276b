// "Post.TextTypeResult": the free-text answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostTextTypeResultRequest : public QandelRequest<PostTextTypeResultRequest> {
public:
    // The callback receives a PostTextTypeResultResponse or the client's error.
    void PostTextTypeResult(QandelCallback callback, const fd::Value& postID);
};

} // namespace tov
