// Uploads the picture or voice file of a chat message through the server API
// ("ChatAttachmentsApi.UpdateImageFile" / "UpdateSoundFile") and hands back
// the stored file's name.
//
// Each upload keeps its own blocks, so uploads that overlap each end in their
// own completion or failure.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "core/api/RequestParam.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tov {

class StreamFormDataRequest;

class UserService : public fd::Object {
public:
    using CompleteBlock = std::function<void(const std::string& fileName)>;
    using FailedBlock = std::function<void()>;

    static constexpr double kUploadTimeout = 20.0;

    static fd::Ref<UserService> sharedInstance();

    // The bag's "type" picks the kind: "image", else a voice file with its
    // "recodTime"; "from" and "to" name sender and receiver; the last file
    // entry is the file. With no network, or no client to send through, the
    // failure block runs at once and nothing is sent. The view is not used.
    void uploadFileToServer(const fd::Ref<RequestParam>& param, CompleteBlock complete, FailedBlock failed,
                            const fd::Ref<fd::Object>& view);
    // "http://<API host>/api.ashx?method=ChatAttachmentsApi.Test&"
    std::string getFileUploadUrl() const;
    // Adds the bag to a form request: each file entry under its key (a path
    // as a file, data as data, each with its name and MIME type), then each
    // text parameter as a post value.
    void addParam(const RequestParam& param, StreamFormDataRequest& request) const;
    // Cancels every operation of the shared download queue.
    void cancel();

    static std::optional<std::string> encodeBase64(std::span<const std::uint8_t> data);
    // The decoded bytes as text.
    static std::optional<std::string> decodeBase64(std::span<const std::uint8_t> data);

    // The reply of one upload: its stored file name, or the failure.
    static void uploadSuccess(const QandelResult& reply, const CompleteBlock& complete, const FailedBlock& failed);
};

} // namespace tov
