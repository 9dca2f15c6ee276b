// The "SchoolAlbum.List" call.
#include "core/SchoolAlbumListRequest.h"

#include "model/school/SchoolAlbumListResponse.h"

namespace tov {

// Fetches one page of a user's school albums by GET.
void SchoolAlbumListRequest::SchoolAlbumList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    // Both page numbers go out as plain decimal text, so zero or a negative value is passed on
    // unchanged.
    QandelParams params{
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "SchoolAlbum.List", params, std::move(callback), SchoolAlbumListResponse::staticClass());
}

} // namespace tov
