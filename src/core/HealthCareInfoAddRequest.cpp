// The "HealthCareInfo.Add" call.
#include "core/HealthCareInfoAddRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Submits a health care entry as a GET, with BaseObjResponse as the reply class.
void HealthCareInfoAddRequest::HealthCareInfoAdd(QandelCallback callback, const fd::Value& userId,
                                                 std::string_view strJson, std::string_view title,
                                                 std::string_view content)
{
    // strJson precedes title and content in the signature but comes last in PostPublish; all three
    // share a type, so check the order at each call.
    QandelParams params{
        {"userId", userId.description()},
        {"title", std::string(title)},
        {"content", std::string(content)},
        {"strJson", std::string(strJson)},
    };
    send(HTTPVerb::GET, "HealthCareInfo.Add", params, std::move(callback), BaseObjResponse::staticClass(),
         std::string("提交中..."), 60);
}

} // namespace tov
