// The shape of one file of a space article, shared by own and friends' articles.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// A_Filename is the picture's small-size address: it holds "_small", and
// "_large" in its place gives the large size.
class ArticleAttachmentRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(ArticleAttachmentRecord, QandelEntityProtocol,
               (JsonNumber, A_FileSize),
               (JsonText, A_AttachmentName),
               (JsonNumber, A_Height),
               (JsonText, CreateOn),
               (JsonNumber, A_DetailID),
               (bool, A_Isimage),
               (JsonText, A_Filetype),
               (JsonNumber, A_Width),
               (JsonNumber, A_UserID),
               (JsonText, A_Filename),
               (JsonNumber, AttachmentID),
               (JsonNumber, A_TypeID))
};

} // namespace tov
