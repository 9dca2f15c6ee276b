// The "Space.Send" call.
#include "core/SpaceSendRequest.h"

#include "core/RequestPictures.h"
#include "model/BaseObjResponse.h"

namespace tov {

// Publishes a space article by POST, with its text and attached pictures.
void SpaceSendRequest::SpaceSend(QandelCallback callback, const fd::Value& userId, std::string_view content,
                                 const std::vector<fd::Ref<gfx::Image>>& attachment)
{
    QandelParams params{{"userId", userId.description()}, {"content", std::string(content)}};
    // Must come before send, which takes params as they are then.
    addPictures(params, attachment);
    // Gives its own loading text and time in place of nullopt and 0.
    send(HTTPVerb::POST, "Space.Send", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string("提交中..."), 10);
}

} // namespace tov
