// "SchoolAlbum.List": one page of campus-album posts.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class SchoolAlbumListRequest : public QandelRequest<SchoolAlbumListRequest> {
public:
    // The callback receives a SchoolAlbumListResponse or the client's error.
    void SchoolAlbumList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
