// The envelope of single-object replies; also the reply of methods whose payload nobody reads.
#pragma once

#include "model/BaseErrorResponse.h"
#include "model/ObjProperty.h"

namespace tov {

// An absent "Property" gives an empty block, a null one none. Subclasses add "Obj".
class BaseObjResponse : public BaseErrorResponse {
public:
    TOV_RECORD(BaseObjResponse, BaseErrorResponse,
               (fd::Ref<ObjProperty>, Property))
};

} // namespace tov
