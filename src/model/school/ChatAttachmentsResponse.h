// The reply of the chat attachment uploads: the file the server stored for a chat picture or voice message.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

// C_Filename is the stored file's name, the upload's result; a missing Obj or
// an empty C_Filename counts as a failed upload.
class ChatAttachmentsResponseObj : public QandelEntityProtocol {
public:
    JsonText C_AttachmentName;
    JsonText C_Filetype;
    JsonText C_Filename;
    JsonNumber C_TypeID;
    JsonNumber C_FileSize;
    JsonText C_ToUserName;
    JsonText C_AudioRecordTime;
    JsonText C_SendUserName;
    JsonText CreateOn;
    JsonNumber ChatAttachmentsID;

    using O = ChatAttachmentsResponseObj;
    TOV_OBJECT(ChatAttachmentsResponseObj, QandelEntityProtocol, prop("C_AttachmentName", &O::C_AttachmentName),
               prop("C_Filetype", &O::C_Filetype), prop("C_Filename", &O::C_Filename),
               prop("C_TypeID", &O::C_TypeID), prop("C_FileSize", &O::C_FileSize),
               prop("C_ToUserName", &O::C_ToUserName), prop("C_AudioRecordTime", &O::C_AudioRecordTime),
               prop("C_SendUserName", &O::C_SendUserName), prop("CreateOn", &O::CreateOn),
               prop("ChatAttachmentsID", &O::ChatAttachmentsID))
};

class ChatAttachmentsResponse : public BaseObjResponse {
public:
    fd::Ref<ChatAttachmentsResponseObj> Obj;

    TOV_OBJECT(ChatAttachmentsResponse, BaseObjResponse, prop("Obj", &ChatAttachmentsResponse::Obj))
};

} // namespace tov
