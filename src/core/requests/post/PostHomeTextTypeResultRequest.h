// "Post.HomeTextTypeResult": a family's free-text answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostHomeTextTypeResultRequest : public QandelRequest<PostHomeTextTypeResultRequest> {
public:
    // The callback receives a PostTextTypeResultResponse or the client's error.
    void PostHomeTextTypeResult(QandelCallback callback, const fd::Value& postID, const fd::Value& userId);
};

} // namespace tov
