// The shape of one picture of a homework or album notice.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// SA_Filename is the picture's small-size address: it holds "_small", and
// "_large" in its place gives the large size.
class SchoolAttachmentRecord : public QandelEntityProtocol {
public:
    JsonNumber SA_FileSize;
    JsonText SA_Filename;
    JsonNumber SA_Width;
    JsonNumber SA_Height;
    JsonText CreateOn;
    JsonNumber SA_DetailId;
    JsonNumber SchoolAttachmentsId;
    JsonNumber SA_TypeId;
    JsonText SA_AttachmentName;
    JsonText SA_Filetype;

    using A = SchoolAttachmentRecord;
    TOV_OBJECT(SchoolAttachmentRecord, QandelEntityProtocol, prop("SA_FileSize", &A::SA_FileSize),
               prop("SA_Filename", &A::SA_Filename), prop("SA_Width", &A::SA_Width),
               prop("SA_Height", &A::SA_Height), prop("CreateOn", &A::CreateOn),
               prop("SA_DetailId", &A::SA_DetailId), prop("SchoolAttachmentsId", &A::SchoolAttachmentsId),
               prop("SA_TypeId", &A::SA_TypeId), prop("SA_AttachmentName", &A::SA_AttachmentName),
               prop("SA_Filetype", &A::SA_Filetype))
};

} // namespace tov
