// The "Post.Publish" call.
#include "core/PostPublishRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Publishes a post by GET, with its type, feedback type, texts and JSON as parameters.
void PostPublishRequest::PostPublish(QandelCallback callback, const fd::Value& userId, int postType, int feedBackType,
                                     std::string_view title, std::string_view content, std::string_view strJson)
{
    // Both types are plain ints and adjacent in the signature, so a swap would compile.
    QandelParams params{
        {"userId", userId.description()},
        {"postType", std::to_string(postType)},
        {"feedBackType", std::to_string(feedBackType)},
        {"title", std::string(title)},
        {"content", std::string(content)},
        {"strJson", std::string(strJson)},
    };
    // Passes a progress text and 60, which the list calls leave out.
    send(HTTPVerb::GET, "Post.Publish", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string("提交中..."), 60);
}

} // namespace tov
