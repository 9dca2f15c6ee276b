// The "FeedBack.Sumbit" call.
#include "core/FeedBackSumbitRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Sends a user's feedback text as a GET parameter, copied into an owned string, with
// BaseObjResponse as the reply class.
void FeedBackSumbitRequest::FeedBackSumbit(QandelCallback callback, const fd::Value& userId, std::string_view content)
{
    QandelParams params{{"userId", userId.description()}, {"content", std::string(content)}};
    send(HTTPVerb::GET, "FeedBack.Sumbit", params, std::move(callback), BaseObjResponse::staticClass(), std::string(),
         0);
}

} // namespace tov
