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
    TOV_RECORD(HomeworkListResponseList, BaseListResponse,
               (JsonNumber, H_UserId),
               (JsonText, H_ToOrganIDStr),
               (JsonText, H_Title),
               (JsonText, H_Autor),
               (JsonText, H_SendDesc),
               (JsonText, H_Content),
               (JsonNumber, HomeworkId),
               (JsonNumber, H_SchoolId),
               (std::vector<fd::Ref<HomeworkListResponseAttachmentlist>>, attachmentlist),
               (JsonText, CreateOn))

    bool isRecordField(const fd::Class& level, const fd::Property&) const override { return !isEnvelopeLevel(level); }
};

class HomeworkListResponse : public BaseListResponse {
public:
    TOV_RECORD(HomeworkListResponse, BaseListResponse,
               (std::vector<fd::Ref<HomeworkListResponseList>>, List))
};

} // namespace tov
