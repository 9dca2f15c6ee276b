// "Space.Zan": likes a space article.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class SpaceZanRequest : public QandelRequest<SpaceZanRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void SpaceZan(QandelCallback callback, const fd::Value& userId, const fd::Value& articleID);
};

} // namespace tov
