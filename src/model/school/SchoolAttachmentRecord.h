// The shape of one picture of a homework or album notice.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// SA_Filename is the picture's small-size address: it holds "_small", and
// "_large" in its place gives the large size.
class SchoolAttachmentRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(SchoolAttachmentRecord, QandelEntityProtocol,
               (JsonNumber, SA_FileSize),
               (JsonText, SA_Filename),
               (JsonNumber, SA_Width),
               (JsonNumber, SA_Height),
               (JsonText, CreateOn),
               (JsonNumber, SA_DetailId),
               (JsonNumber, SchoolAttachmentsId),
               (JsonNumber, SA_TypeId),
               (JsonText, SA_AttachmentName),
               (JsonText, SA_Filetype))
};

} // namespace tov
