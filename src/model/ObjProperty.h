// The "Property" block of a single-object reply.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// Fields as sent; a JSON null under "IsList" makes the reply unreadable.
class ObjProperty : public QandelEntityProtocol {
public:
    JsonText ObjName;
    bool IsList = false;

    JsonNulls jsonNullsOf(const fd::Class&) const override { return JsonNulls::AsSent; }

    TOV_OBJECT(ObjProperty, QandelEntityProtocol, prop("ObjName", &ObjProperty::ObjName),
               prop("IsList", &ObjProperty::IsList))
};

} // namespace tov
