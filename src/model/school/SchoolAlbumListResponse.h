// The reply of "SchoolAlbum.List": one page of campus-album posts with their pictures.
#pragma once

#include "model/BaseListResponse.h"
#include "model/school/SchoolAttachmentRecord.h"

#include <vector>

namespace tov {

class SchoolAlbumListResponseAttachmentlist : public SchoolAttachmentRecord {
public:
    TOV_OBJECT(SchoolAlbumListResponseAttachmentlist, SchoolAttachmentRecord)
};

// Like the homework notice, a plain entity record under the list envelope.
class SchoolAlbumListResponseList : public BaseListResponse {
public:
    TOV_RECORD(SchoolAlbumListResponseList, BaseListResponse,
               (JsonNumber, SchoolAlbumId),
               (JsonText, S_ToOrganIDStr),
               (JsonText, CreateOn),
               (JsonNumber, S_UserId),
               (JsonText, S_SendDesc),
               (std::vector<fd::Ref<SchoolAlbumListResponseAttachmentlist>>, attachmentlist),
               (JsonText, S_Title),
               (JsonNumber, S_SchoolId),
               (JsonText, S_Autor),
               (JsonText, S_Content))

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }
};

class SchoolAlbumListResponse : public BaseListResponse {
public:
    TOV_RECORD(SchoolAlbumListResponse, BaseListResponse,
               (std::vector<fd::Ref<SchoolAlbumListResponseList>>, List))
};

} // namespace tov
