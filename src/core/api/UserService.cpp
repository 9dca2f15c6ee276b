// Chat attachment uploads.
#include "core/api/UserService.h"

#include "core/api/ApiHost.h"
#include "core/api/NetworkUtil.h"
#include "core/api/QandelClient.h"
#include "core/crypto/Base64Codec.h"
#include "core/threading/NSOperationQueueGlobal.h"
#include "dispatch/Main.h"
#include "dispatch/Once.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "http/stream/StreamFormDataRequest.h"
#include "model/school/ChatAttachmentsResponse.h"

namespace tov {

namespace {

// The file of the bag: a later entry replaces an earlier one; a path is read.
// A path that cannot be read is an error: sending zero bytes would store an
// empty picture or voice message on the server.
fd::ErrorOr<fd::Ref<QandelAttachment>> userServiceAttachmentOf(const RequestParam& param)
{
    auto attachment = fd::make<QandelAttachment>(std::string(), std::vector<std::uint8_t>());
    // The map is sorted by key, so the entry that wins is the one with the greatest key, not the
    // one put last: of "a" and "b", "b" is sent whatever the order of the calls.
    for (const auto& [key, entry] : param.fileParam()) {
        if (!entry.isDictionary())
            continue;
        const fd::Value& value = entry["value"];
        if (value.isText()) {
            // An unreadable path ends the function here, even when a later entry would have
            // replaced this one.
            auto contents = TOV_TRY(fd::readFile(std::string(value.text())));
            attachment->data.assign(contents.begin(), contents.end());
        } else {
            attachment->data.assign(value.bytes().begin(), value.bytes().end());
        }
        // Set anew for each entry, so the name of an earlier file cannot stick to the bytes of a
        // later one.
        attachment->name = entry["name"].isText() ? std::string(entry["name"].text()) : std::string();
    }
    return attachment;
}

} // namespace

fd::Ref<UserService> UserService::sharedInstance()
{
    static dispatch::OnceFlag once;
    static fd::Ref<UserService> shared;
    // The once flag lets one caller make the object while others that arrive at the same time wait
    // for it.
    dispatch::once(once, [] { shared = fd::make<UserService>(); });
    return shared;
}

void UserService::uploadFileToServer(const fd::Ref<RequestParam>& param, CompleteBlock complete, FailedBlock failed,
                                     const fd::Ref<fd::Object>&)
{
    TOV_ASSERT_MAIN();
    fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient();
    // These early failures run the block before this method returns, so a caller must have its own
    // state ready before it calls.
    if (!param || !client || !NetworkUtil::getNetworkStatue()) {
        if (failed)
            failed();
        return;
    }
    // The bytes are read now, on the calling thread, and kept in memory; the request no longer
    // depends on the file after this line.
    auto attachment = userServiceAttachmentOf(*param);
    if (!attachment) {
        fd::logWarning("Error happened = %s", attachment.error().description().c_str());
        if (failed)
            failed();
        return;
    }
    QandelParams params{{"formuser", param->text("from").value_or("")}, {"touser", param->text("to").value_or("")}};
    std::string method;
    // A bag without a "type" compares unequal to "image" and so takes the voice branch, like any
    // other text.
    if (param->text("type") == "image") {
        params.emplace("image", *attachment);
        method = "ChatAttachmentsApi.UpdateImageFile";
    } else {
        params.emplace("sound", *attachment);
        params.emplace("recodTime", param->text("recodTime").value_or(""));
        method = "ChatAttachmentsApi.UpdateSoundFile";
    }
    // The blocks move into the reply closure, so nothing after this call may use them. The reply
    // is asked for on the main thread, the same thread the early failures above run on.
    client->api(
        HTTPVerb::POST, method, params,
        [complete = std::move(complete), failed = std::move(failed)](const QandelResult& reply) {
            uploadSuccess(reply, complete, failed);
        },
        ChatAttachmentsResponse::staticClass(), CallbackThread::Main, ErrorAlert::Show, kUploadTimeout, std::nullopt,
        0);
}

void UserService::uploadSuccess(const QandelResult& reply, const CompleteBlock& complete, const FailedBlock& failed)
{
    // A failed reply and an object of another class both become null here, and then end in the
    // failure block just like a missing or empty file name.
    auto response = reply ? std::dynamic_pointer_cast<ChatAttachmentsResponse>(*reply) : nullptr;
    const fd::Value fileName = response && response->Obj ? response->Obj->C_Filename : fd::Value();
    if (fileName.isText() && !fileName.text().empty()) {
        if (complete)
            complete(std::string(fileName.text()));
        // Returning even without a complete block keeps the two outcomes apart: a stored file
        // never runs the failure block.
        return;
    }
    if (failed)
        failed();
}

void UserService::addParam(const RequestParam& param, StreamFormDataRequest& request) const
{
    for (const auto& field : param.fileParam()) {
        // Named, not bound: not every compiler lets a lambda capture a structured binding.
        const auto& key = field.first;
        const fd::Value& entry = field.second;
        if (!entry.isDictionary())
            continue;
        const fd::Value& value = entry["value"];
        // A missing name or type is passed on as no value, not as empty text, so the request can
        // tell the two apart.
        auto textOf = [&](const char* field) -> std::optional<std::string> {
            return entry[field].isText() ? std::optional<std::string>(entry[field].text()) : std::nullopt;
        };
        if (value.isText()) {
            // A path is handed over unread, unlike in uploadFileToServer, where the contents are
            // loaded first.
            request.addFile(std::filesystem::path(std::string(value.text())), textOf("name"), textOf("mimeType"), key);
            continue;
        }
        auto bytes = value.bytes();
        request.addData(StreamFormDataRequest::Data(bytes.begin(), bytes.end()), textOf("name"), textOf("mimeType"),
                        key);
    }
    // Reading through text() gives values that are not text their string form, so each parameter
    // of the map is posted.
    for (const auto& [key, value] : param.strParam())
        request.addPostValue(param.text(key).value_or(std::string()), key);
}

std::string UserService::getFileUploadUrl() const
{
    // The trailing "&" lets a caller append further query parameters directly.
    return "http://" + apiHost() + "/api.ashx?method=ChatAttachmentsApi.Test&";
}

void UserService::cancel()
{
    // The queue is shared, so this also cancels operations that other code has put there.
    NSOperationQueueGlobal::downLoadQueue()->cancelAllOperations();
}

std::optional<std::string> UserService::encodeBase64(std::span<const std::uint8_t> data)
{
    // Empty input gives nothing, not an empty text, because the codec treats a result of zero
    // characters as a failure.
    return Base64Codec::stringByEncodingData(data);
}

std::optional<std::string> UserService::decodeBase64(std::span<const std::uint8_t> data)
{
    auto decoded = Base64Codec::decodeData(data);
    if (!decoded)
        return std::nullopt;
    // The bytes are copied as they are, with no check that they form valid UTF-8.
    return std::string(decoded->begin(), decoded->end());
}

} // namespace tov
