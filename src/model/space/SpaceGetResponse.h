// The reply of "Space.Get": one article as the own list shows it, with its counts.
#pragma once

#include "model/BaseObjResponse.h"
#include "model/space/SpaceListResponse.h"

namespace tov {

class SpaceGetResponse : public BaseObjResponse {
public:
    TOV_RECORD(SpaceGetResponse, BaseObjResponse,
               (fd::Ref<SpaceListResponseList>, Obj))
};

} // namespace tov
