// "Post.HomeChooseTypeResult": a family's vote answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostHomeChooseTypeResultRequest : public QandelRequest<PostHomeChooseTypeResultRequest> {
public:
    // The callback receives a PostChooseTypeResultResponse or the client's error.
    void PostHomeChooseTypeResult(QandelCallback callback, const fd::Value& postID, const fd::Value& userId);
};

} // namespace tov
