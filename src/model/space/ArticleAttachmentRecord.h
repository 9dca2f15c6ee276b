// The shape of one file of a space article, shared by own and friends' articles.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// A_Filename is the picture's small-size address: it holds "_small", and
// "_large" in its place gives the large size.
class ArticleAttachmentRecord : public QandelEntityProtocol {
public:
    JsonNumber A_FileSize;
    JsonText A_AttachmentName;
    JsonNumber A_Height;
    JsonText CreateOn;
    JsonNumber A_DetailID;
    bool A_Isimage = false;
    JsonText A_Filetype;
    JsonNumber A_Width;
    JsonNumber A_UserID;
    JsonText A_Filename;
    JsonNumber AttachmentID;
    JsonNumber A_TypeID;

    using A = ArticleAttachmentRecord;
    TOV_OBJECT(ArticleAttachmentRecord, QandelEntityProtocol, prop("A_FileSize", &A::A_FileSize),
               prop("A_AttachmentName", &A::A_AttachmentName), prop("A_Height", &A::A_Height),
               prop("CreateOn", &A::CreateOn), prop("A_DetailID", &A::A_DetailID),
               prop("A_Isimage", &A::A_Isimage), prop("A_Filetype", &A::A_Filetype), prop("A_Width", &A::A_Width),
               prop("A_UserID", &A::A_UserID), prop("A_Filename", &A::A_Filename),
               prop("AttachmentID", &A::AttachmentID), prop("A_TypeID", &A::A_TypeID))
};

} // namespace tov
