// "Space.List": one page of the user's own space articles.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class SpaceListRequest : public QandelRequest<SpaceListRequest> {
public:
    // The callback receives a SpaceListResponse or the client's error.
    void SpaceList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
