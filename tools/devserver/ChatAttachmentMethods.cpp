// Chat uploads: a picture or a voice file of a chat message, stored and
// answered with the address the chat then sends instead of the file.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/FileStore.h"
#include "devserver/Pictures.h"
#include "devserver/ServerTime.h"

namespace tov::devserver {

namespace {

constexpr std::uint32_t kMaxChatNameLength = 64;
constexpr std::size_t kMaxChatFileBytes = 10 * 1024 * 1024;
constexpr std::int64_t kMaxRecordSeconds = 3600;

enum class ChatFile : int { Picture = 1, Voice = 2 };

// The one file part of the call, which must be named `name`.
fd::ErrorOr<const FormPart*> requireFilePart(const ApiCall& call, std::string_view name)
{
    const FormPart* found = nullptr;
    for (const FormPart& part : call.parts) {
        if (!part.filename)
            continue;
        if (part.name != name || found)
            return apiError(ApiErrorCode::BadRequest, "未知的文件参数：" + part.name);
        found = &part;
    }
    if (!found)
        return missingParameter(name);
    if (found->data.empty() || found->data.size() > kMaxChatFileBytes)
        return apiError(ApiErrorCode::BadRequest, "文件大小不符：" + std::string(name));
    return found;
}

// AMR storage files and 3GP containers, by their headers.
std::optional<std::string_view> voiceExtension(std::string_view bytes)
{
    if (bytes.starts_with("#!AMR\n"))
        return "amr";
    if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp")
        return "3gp";
    return std::nullopt;
}

fd::ErrorOr<Reply> upload(const MethodContext& context, ChatFile kind)
{
    fd::ErrorOr<std::string> sender = requireText(context.call, "formuser", kMaxChatNameLength);
    if (!sender)
        return sender.error();
    fd::ErrorOr<std::string> receiver = requireText(context.call, "touser", kMaxChatNameLength);
    if (!receiver)
        return receiver.error();
    std::string recordTime;
    if (kind == ChatFile::Voice) {
        fd::ErrorOr<std::int64_t> seconds = requireNumber(context.call, "recodTime", 0, kMaxRecordSeconds);
        if (!seconds)
            return seconds.error();
        recordTime = std::to_string(*seconds);
    }
    fd::ErrorOr<const FormPart*> part = requireFilePart(context.call, kind == ChatFile::Picture ? "image" : "sound");
    if (!part)
        return part.error();
    std::optional<std::string_view> extension;
    if (kind == ChatFile::Picture) {
        std::optional<PictureInfo> info = inspectPicture((*part)->data);
        extension = info ? std::optional<std::string_view>(info->extension) : std::nullopt;
    } else {
        extension = voiceExtension((*part)->data);
    }
    if (!extension)
        return apiError(ApiErrorCode::BadRequest, kind == ChatFile::Picture ? "不是图片：image" : "不是语音文件：sound");
    if (!context.files)
        return refusal("服务器未开启文件上传");
    fd::ErrorOr<std::string> stem = FileStore::newStem();
    if (!stem)
        return stem.error();
    fd::ErrorOr<std::string> address =
        context.files->save("chat", *stem + "." + std::string(*extension), (*part)->data);
    if (!address)
        return address.error();
    std::string on = serverTimeText(context.now);
    auto size = static_cast<std::int64_t>((*part)->data.size());
    fd::ErrorOr<void> stored =
        context.db.run("INSERT INTO chat_attachments (type_id, sender, receiver, file_name, file_size, attachment_name,"
                       " file_type, audio_record_time, created_on) VALUES (?,?,?,?,?,?,?,?,?)",
                       static_cast<int>(kind), *sender, *receiver, *address, size, *(*part)->filename, *extension,
                       recordTime, on);
    if (!stored)
        return stored.error();
    fd::Value obj = fd::Value::dictionary({{"C_AttachmentName", *(*part)->filename},
                                           {"C_Filetype", *extension},
                                           {"C_Filename", context.fileUrl(*address)},
                                           {"C_TypeID", static_cast<int>(kind)},
                                           {"C_FileSize", size},
                                           {"C_ToUserName", *receiver},
                                           {"C_AudioRecordTime", recordTime},
                                           {"C_SendUserName", *sender},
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
