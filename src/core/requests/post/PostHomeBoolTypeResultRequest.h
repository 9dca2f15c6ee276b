// "Post.HomeBoolTypeResult": a family's agree/disagree answers to an announcement.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class PostHomeBoolTypeResultRequest : public QandelRequest<PostHomeBoolTypeResultRequest> {
public:
    // The callback receives a PostBoolTypeResultReseponse or the client's error.
    void PostHomeBoolTypeResult(QandelCallback callback, const fd::Value& postID, const fd::Value& userId);
};

} // namespace tov
