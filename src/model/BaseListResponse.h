// The envelope of list replies.
#pragma once

#include "model/BaseErrorResponse.h"
#include "model/ListProperty.h"

namespace tov {

// An absent "Property" gives an empty block, a null one none. Subclasses add "List".
class BaseListResponse : public BaseErrorResponse {
public:
    fd::Ref<ListProperty> Property;

    TOV_OBJECT(BaseListResponse, BaseErrorResponse, prop("Property", &BaseListResponse::Property))
};

} // namespace tov
