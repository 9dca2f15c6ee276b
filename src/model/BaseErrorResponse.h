// The envelope every reply derives from: the server's verdict under "Error".
#pragma once

#include "model/Error.h"
#include "model/QandelEntityProtocol.h"

namespace tov {

// An absent "Error" gives an empty block; a null one makes the reply unreadable.
class BaseErrorResponse : public QandelEntityProtocol {
public:
    TOV_RECORD(BaseErrorResponse, QandelEntityProtocol,
               (fd::Ref<::tov::Error>, Error))

    JsonNulls jsonNullsOf(const fd::Class& level) const override;
};

} // namespace tov
