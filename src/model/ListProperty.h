// The "Property" block of a list reply: paging facts.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// Fields as sent; a JSON null under "IsList" or "IsNext" makes the reply
// unreadable. IsNext: another page exists.
class ListProperty : public QandelEntityProtocol {
public:
    JsonNumber PageSize;
    bool IsList = false;
    bool IsNext = false;
    JsonNumber TotalSize;
    JsonText ObjName;
    JsonNumber PageIndex;

    JsonNulls jsonNullsOf(const fd::Class&) const override { return JsonNulls::AsSent; }

    TOV_OBJECT(ListProperty, QandelEntityProtocol, prop("PageSize", &ListProperty::PageSize),
               prop("IsList", &ListProperty::IsList), prop("IsNext", &ListProperty::IsNext),
               prop("TotalSize", &ListProperty::TotalSize), prop("ObjName", &ListProperty::ObjName),
               prop("PageIndex", &ListProperty::PageIndex))
};

} // namespace tov
