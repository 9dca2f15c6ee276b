// Reading the statistics service's reply.
#include "push/channel/PushChannelStatisticsResponse.h"

#include "support/json/JXDeserializing.h"

namespace tov {

// Turns the service's JSON reply into a code and an optional message; a failed parse, a reply that
// is no object and a missing error_code all end in kStatisticsNoAnswer.
PushChannelStatisticsResponse PushChannelStatisticsResponse::fromReplyData(std::span<const std::uint8_t> body)
{
    PushChannelStatisticsResponse response;
    fd::ErrorOr<fd::Value> reply = objectFromJSONData(body);
    const fd::Value* code = reply && reply->isDictionary() ? reply->find("error_code") : nullptr;
    response.errorCode = code ? code->longLongValue() : kStatisticsNoAnswer;
    if (response.errorCode == 0)
        return response;
    if (reply && reply->isDictionary()) {
        // Without error_code the code is -1, not 0, so an error_msg in such a reply is still
        // picked up here.
        const fd::Value& message = (*reply)["error_msg"];
        if (message.isText())
            response.errorMessage = std::string(message.text());
    }
    return response;
}

} // namespace tov
