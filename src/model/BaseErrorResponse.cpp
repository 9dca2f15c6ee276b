// The envelope's own fields keep the server's nulls; its subclasses' follow the record rule.
#include "model/BaseErrorResponse.h"

namespace tov {

JsonNulls BaseErrorResponse::jsonNullsOf(const fd::Class& level) const
{
    return &level == &staticClass() ? JsonNulls::AsSent : JsonNulls::Empty;
}

} // namespace tov
