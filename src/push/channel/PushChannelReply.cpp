// Interpreting a REST reply.
#include "push/channel/PushChannelReply.h"

#include "push/channel/MethodConnector.h"
#include "push/channel/PushChannelUtility.h"
#include "support/json/JXDeserializing.h"

namespace tov {

namespace {

// Turns a method name, a transport code and a body into one reply value, and changes no store
// itself: the store field tells the caller what to do. The checks run from the outside in, first
// the transport, then the JSON shape, then the server's error code; the method name matters only
// once all three have passed. Texts the reply lacks are left out of the result dictionary, while
// the plain string fields fall back to "".
void setText(fd::DictionaryBuilder& result, std::string_view key, const std::optional<std::string>& text)
{
    if (text)
        result.set(key, *text);
}

PushChannelReply failure(fd::Value parsed)
{
    PushChannelReply reply;
    // Kept on failure too: valid JSON that is not a dictionary, such as [1], still reaches the
    // caller here.
    reply.parsed = std::move(parsed);
    reply.result = fd::Value::dictionary({{"error_code", kNetworkFailureCode}, {"error_msg", kNetworkFailureMessage}});
    reply.errCode = std::string(kNetworkFailureCode);
    return reply;
}

} // namespace

PushChannelReply interpretPushChannelReply(std::string_view method, int transportCode,
                                           std::span<const std::uint8_t> body)
{
    if (transportCode != kMethodConnectorFinished)
        return failure({});
    fd::ErrorOr<fd::Value> decoded = objectFromJSONData(body);
    // An undecodable body becomes nil, so the single dictionary test below covers both bad JSON
    // and JSON of another shape.
    fd::Value parsed = decoded ? std::move(*decoded) : fd::Value();
    if (!parsed.isDictionary())
        return failure(std::move(parsed));

    PushChannelReply reply;
    reply.parsed = parsed;
    reply.requestId = PushChannelUtility::textOf(parsed["request_id"]);
    fd::DictionaryBuilder result;
    setText(result, "request_id", reply.requestId);
    const fd::Value& errorCode = parsed["error_code"];
    // Tested as an integer but passed on as text; a value that reads as 0 takes the success path.
    if (errorCode.longLongValue() != 0) {
        reply.errCode = PushChannelUtility::textOf(errorCode).value_or("");
        setText(result, "error_code", PushChannelUtility::textOf(errorCode));
        setText(result, "error_msg", PushChannelUtility::textOf(parsed["error_msg"]));
        reply.result = result.build();
        return reply;
    }

    reply.errCode = "0";
    result.set("error_code", "0");
    const fd::Value& params = parsed["response_params"];
    if (method == "bind") {
        reply.store = PushChannelReply::Store::BoundIds;
        reply.appId = PushChannelUtility::textOf(params["appid"]).value_or("");
        reply.userId = PushChannelUtility::textOf(params["user_id"]).value_or("");
        reply.channelId = PushChannelUtility::textOf(params["channel_id"]).value_or("");
        setText(result, "app_id", PushChannelUtility::textOf(params["appid"]));
        setText(result, "user_id", PushChannelUtility::textOf(params["user_id"]));
        setText(result, "channel_id", PushChannelUtility::textOf(params["channel_id"]));
    } else if (method == "unbind") {
        reply.store = PushChannelReply::Store::ClearedIds;
    }
    // A value of another type is dropped from the result, though the store chosen above still
    // stands.
    if (params.isDictionary())
        result.set("response_params", params);
    reply.result = result.build();
    return reply;
}

} // namespace tov
