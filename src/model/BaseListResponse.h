// The envelope of list replies.
#pragma once

#include "model/BaseErrorResponse.h"
#include "model/ListProperty.h"

namespace tov {

// An absent "Property" gives an empty block, a null one none. Subclasses add "List".
class BaseListResponse : public BaseErrorResponse {
public:
    TOV_RECORD(BaseListResponse, BaseErrorResponse,
               (fd::Ref<ListProperty>, Property))

    // Whether `level` is this envelope or above it. Some entity records
    // derive from the envelope without being replies; they keep the fields
    // of these levels out of the record rule, so those stay empty.
    static bool isEnvelopeLevel(const fd::Class& level) { return staticClass().isSubclassOf(level); }
};

} // namespace tov
