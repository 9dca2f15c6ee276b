// The reply of the chat attachment uploads: the file the server stored for a chat picture or voice message.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

// C_Filename is the stored file's name, the upload's result; a missing Obj or
// an empty C_Filename counts as a failed upload.
class ChatAttachmentsResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(ChatAttachmentsResponseObj, QandelEntityProtocol,
               (JsonText, C_AttachmentName),
               (JsonText, C_Filetype),
               (JsonText, C_Filename),
               (JsonNumber, C_TypeID),
               (JsonNumber, C_FileSize),
               (JsonText, C_ToUserName),
               (JsonText, C_AudioRecordTime),
               (JsonText, C_SendUserName),
               (JsonText, CreateOn),
               (JsonNumber, ChatAttachmentsID))
};

class ChatAttachmentsResponse : public BaseObjResponse {
public:
    TOV_RECORD(ChatAttachmentsResponse, BaseObjResponse,
               (fd::Ref<ChatAttachmentsResponseObj>, Obj))
};

} // namespace tov
