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
    JsonNumber SchoolAlbumId;
    JsonText S_ToOrganIDStr;
    JsonText CreateOn;
    JsonNumber S_UserId;
    JsonText S_SendDesc;
    std::vector<fd::Ref<SchoolAlbumListResponseAttachmentlist>> attachmentlist;
    JsonText S_Title;
    JsonNumber S_SchoolId;
    JsonText S_Autor;
    JsonText S_Content;

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }

    using L = SchoolAlbumListResponseList;
    TOV_OBJECT(SchoolAlbumListResponseList, BaseListResponse, prop("SchoolAlbumId", &L::SchoolAlbumId),
               prop("S_ToOrganIDStr", &L::S_ToOrganIDStr), prop("CreateOn", &L::CreateOn),
               prop("S_UserId", &L::S_UserId), prop("S_SendDesc", &L::S_SendDesc),
               prop("attachmentlist", &L::attachmentlist), prop("S_Title", &L::S_Title),
               prop("S_SchoolId", &L::S_SchoolId), prop("S_Autor", &L::S_Autor), prop("S_Content", &L::S_Content))
};

class SchoolAlbumListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<SchoolAlbumListResponseList>> List;

    TOV_OBJECT(SchoolAlbumListResponse, BaseListResponse, prop("List", &SchoolAlbumListResponse::List))
};

} // namespace tov
