// "Space.Del": deletes a space article.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class SpaceDelRequest : public QandelRequest<SpaceDelRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void SpaceDel(QandelCallback callback, const fd::Value& articleID);
};

} // namespace tov
