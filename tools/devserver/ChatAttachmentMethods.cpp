// Chat uploads: a picture or a voice file of a chat message, stored and
// answered with the address the chat then sends instead of the file.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/FileStore.h"
#include "devserver/Pictures.h"
#include "devserver/ServerTime.h"

namespace tov::devserver {

namespace {

// Takes a chat picture or voice upload, stores the file and a row describing it, and replies with
// the file's address. Both public methods run the same upload function and differ only in the kind
// they pass, which decides the expected part name, the format test and whether a recording time is
// read. Parameters and file are checked before anything is written. The file is then saved first,
// because the row and the reply both need its address.
constexpr std::uint32_t kMaxChatNameLength = 64;
constexpr std::size_t kMaxChatFileBytes = 10 * 1024 * 1024;
constexpr std::int64_t kMaxRecordSeconds = 3600;

// These numbers are stored as type_id and sent as C_TypeID, so changing them would change the
// meaning of existing rows.
enum class ChatFile : int { Picture = 1, Voice = 2 };

// The one file part of the call, which must be named `name`.
fd::ErrorOr<const FormPart*> requireFilePart(const ApiCall& call, std::string_view name)
{
    // The pointer returned leads into call.parts, so it is valid only as long as the call is.
    const FormPart* found = nullptr;
    for (const FormPart& part : call.parts) {
        if (!part.filename)
            continue;
        // Rejects a file under another name and also a second file under the right one, so an
        // extra upload is reported rather than dropped. Text parts are passed over above.
        if (part.name != name || found)
            return apiError(ApiErrorCode::BadRequest, "未知的文件参数：" + part.name);
        found = &part;
    }
    if (!found)
        return missingParameter(name);
    // An empty file is refused; the limit is inclusive, so exactly 10,485,760 bytes still pass.
    if (found->data.empty() || found->data.size() > kMaxChatFileBytes)
        return apiError(ApiErrorCode::BadRequest, "文件大小不符：" + std::string(name));
    return found;
}

// AMR storage files and 3GP containers, by their headers.
std::optional<std::string_view> voiceExtension(std::string_view bytes)
{
    if (bytes.starts_with("#!AMR\n"))
        return "amr";
    // A 3GP file opens with a box whose first four bytes are its size and the next four its type,
    // hence the offset of 4. The length test keeps substr within the data.
    if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp")
        return "3gp";
    return std::nullopt;
}

fd::ErrorOr<Reply> upload(const MethodContext& context, ChatFile kind)
{
    std::string sender = TOV_TRY(requireText(context.call, "formuser", kMaxChatNameLength));
    std::string receiver = TOV_TRY(requireText(context.call, "touser", kMaxChatNameLength));
    // Stays empty for a picture, and is stored and sent that way.
    std::string recordTime;
    if (kind == ChatFile::Voice) {
        std::int64_t seconds = TOV_TRY(requireNumber(context.call, "recodTime", 0, kMaxRecordSeconds));
        recordTime = std::to_string(seconds);
    }
    const FormPart* part = TOV_TRY(requireFilePart(context.call, kind == ChatFile::Picture ? "image" : "sound"));
    std::optional<std::string_view> extension;
    if (kind == ChatFile::Picture) {
        std::optional<PictureInfo> info = inspectPicture((part)->data);
        // The extension comes from the content, not from the uploaded file's name; a picture that
        // is not recognised leaves it empty and is rejected below.
        extension = info ? std::optional<std::string_view>(info->extension) : std::nullopt;
    } else {
        extension = voiceExtension((part)->data);
    }
    if (!extension)
        return apiError(ApiErrorCode::BadRequest, kind == ChatFile::Picture ? "不是图片：image" : "不是语音文件：sound");
    // files may be null, so this must come before the save. It follows the format test, so a wrong
    // file is reported as such even on a server that keeps none.
    if (!context.files)
        return refusal("服务器未开启文件上传");
    std::string stem = TOV_TRY(FileStore::newStem());
    std::string address = TOV_TRY(
        context.files->save("chat", stem + "." + std::string(*extension), (part)->data));
    std::string on = serverTimeText(context.now);
    auto size = static_cast<std::int64_t>((part)->data.size());
    // The row holds the address as save returned it, without the host; the reply adds the base
    // through fileUrl. Reading filename is valid because requireFilePart passes over parts that
    // have none.
    TOV_TRY(
        context.db.run("INSERT INTO chat_attachments (type_id, sender, receiver, file_name, file_size, attachment_name,"
                       " file_type, audio_record_time, created_on) VALUES (?,?,?,?,?,?,?,?,?)",
                       static_cast<int>(kind), sender, receiver, address, size, *(part)->filename, *extension,
                       recordTime, on));
    // ChatAttachmentsID is the id of the row inserted just above, so no other insert may come
    // between the two.
    fd::Value obj = fd::Value::dictionary({{"C_AttachmentName", *(part)->filename},
                                           {"C_Filetype", *extension},
                                           {"C_Filename", context.fileUrl(address)},
                                           {"C_TypeID", static_cast<int>(kind)},
                                           {"C_FileSize", size},
                                           {"C_ToUserName", receiver},
                                           {"C_AudioRecordTime", recordTime},
                                           {"C_SendUserName", sender},
                                           {"CreateOn", on},
                                           {"ChatAttachmentsID", context.db.lastInsertRowId()}});
    return objectReply(context.call.method(), "ChatAttachmentsResponseObj", std::move(obj));
}

} // namespace

fd::ErrorOr<Reply> chatAttachmentsUpdateImageFile(const MethodContext& context)
{
    return upload(context, ChatFile::Picture);
}

fd::ErrorOr<Reply> chatAttachmentsUpdateSoundFile(const MethodContext& context)
{
    return upload(context, ChatFile::Voice);
}

} // namespace tov::devserver
