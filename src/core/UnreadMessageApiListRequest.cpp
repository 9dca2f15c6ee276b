// The unread-count call.
#include "core/UnreadMessageApiListRequest.h"

#include "model/post/UnreadMessageApiListResponse.h"

namespace tov {

void UnreadMessageApiListRequest::UnreadMessageApiList(QandelCallback callback, const fd::Value& userId,
                                                       std::string_view type, std::string_view time)
{
    if (userId.isNilOrNull())
        return;
    QandelParams params{{"userId", userId.stringValue()}, {"type", std::string(type)}, {"time", std::string(time)}};
    send(HTTPVerb::GET, "UnreadMessageApi.List", params, std::move(callback),
         UnreadMessageApiListResponse::staticClass());
}

} // namespace tov
