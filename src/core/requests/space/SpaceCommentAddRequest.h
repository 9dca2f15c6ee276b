// "Space.CommentAdd": comments on a space article.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class SpaceCommentAddRequest : public QandelRequest<SpaceCommentAddRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void SpaceCommentAdd(QandelCallback callback, const fd::Value& userId, const fd::Value& articleID,
                         std::string_view conent);
};

} // namespace tov
