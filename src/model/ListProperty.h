// The "Property" block of a list reply: paging facts.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// Fields as sent; a JSON null under "IsList" or "IsNext" makes the reply
// unreadable. IsNext: another page exists.
class ListProperty : public QandelEntityProtocol {
public:
    TOV_RECORD(ListProperty, QandelEntityProtocol,
               (JsonNumber, PageSize),
               (bool, IsList),
               (bool, IsNext),
               (JsonNumber, TotalSize),
               (JsonText, ObjName),
               (JsonNumber, PageIndex))

    JsonNulls jsonNullsOf(const fd::Class&) const override { return JsonNulls::AsSent; }
};

} // namespace tov
