// The reply of "Homework.List": one page of homework notices with their pictures.
#pragma once

#include "model/BaseListResponse.h"
#include "model/school/SchoolAttachmentRecord.h"

#include <vector>

namespace tov {

class HomeworkListResponseAttachmentlist : public SchoolAttachmentRecord {
public:
    TOV_OBJECT(HomeworkListResponseAttachmentlist, SchoolAttachmentRecord)
};

// Derives from the list envelope, yet is a plain entity record: it reads and
// archives only its own fields, so its Property and Error stay empty.
class HomeworkListResponseList : public BaseListResponse {
public:
    JsonNumber H_UserId;
    JsonText H_ToOrganIDStr;
    JsonText H_Title;
    JsonText H_Autor;
    JsonText H_SendDesc;
    JsonText H_Content;
    JsonNumber HomeworkId;
    JsonNumber H_SchoolId;
    std::vector<fd::Ref<HomeworkListResponseAttachmentlist>> attachmentlist;
    JsonText CreateOn;

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }

    using L = HomeworkListResponseList;
    TOV_OBJECT(HomeworkListResponseList, BaseListResponse, prop("H_UserId", &L::H_UserId),
               prop("H_ToOrganIDStr", &L::H_ToOrganIDStr), prop("H_Title", &L::H_Title),
               prop("H_Autor", &L::H_Autor), prop("H_SendDesc", &L::H_SendDesc), prop("H_Content", &L::H_Content),
               prop("HomeworkId", &L::HomeworkId), prop("H_SchoolId", &L::H_SchoolId),
               prop("attachmentlist", &L::attachmentlist), prop("CreateOn", &L::CreateOn))
};

class HomeworkListResponse : public BaseListResponse {
public:
    std::vector<fd::Ref<HomeworkListResponseList>> List;

    TOV_OBJECT(HomeworkListResponse, BaseListResponse, prop("List", &HomeworkListResponse::List))
};

} // namespace tov
