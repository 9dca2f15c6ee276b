// The friend-list element keeps its index letter out of the record rule.
#include "model/friend/FriendFriendListResponse.h"

namespace tov {

bool FriendFriendListResponseList::isRecordField(const fd::Class&, const fd::Property& field) const
{
    return field.name() != "U_CNamePY";
}

} // namespace tov
