// The "Property" block of a single-object reply.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// Fields as sent; a JSON null under "IsList" makes the reply unreadable.
class ObjProperty : public QandelEntityProtocol {
public:
    TOV_RECORD(ObjProperty, QandelEntityProtocol,
               (JsonText, ObjName),
               (bool, IsList))

    JsonNulls jsonNullsOf(const fd::Class&) const override { return JsonNulls::AsSent; }
};

} // namespace tov
