// The reply envelope.
#include "devserver/Envelope.h"

#include "devserver/ApiError.h"

namespace tov::devserver {

namespace {

void writeErrorBlock(JsonWriter& json, int errCode, int subCode, std::string_view requestArgs,
                     std::string_view message)
{
    json.key("Error").beginObject();
    json.key("ErrCode").number(errCode);
    json.key("SubCode").number(subCode);
    json.key("RequestArgs").string(requestArgs);
    json.key("ErrMsg").string(message);
    json.endObject();
}

} // namespace

Reply objectReply(std::string_view requestArgs, std::string_view objName, const PayloadWriter& writeObj)
{
    JsonWriter json;
    json.beginObject();
    writeErrorBlock(json, 0, 0, requestArgs, "");
    json.key("Property").beginObject();
    json.key("ObjName").string(objName);
    json.key("IsList").boolean(false);
    json.endObject();
    json.key("Obj");
    writeObj(json);
    json.endObject();
    return Reply{.body = json.take()};
}

Reply listReply(std::string_view requestArgs, std::string_view objName, const ListPage& page,
                const PayloadWriter& writeItems)
{
    JsonWriter json;
    json.beginObject();
    writeErrorBlock(json, 0, 0, requestArgs, "");
    json.key("Property").beginObject();
    json.key("PageSize").number(page.pageSize);
    json.key("IsList").boolean(true);
    json.key("IsNext").boolean(page.isNext);
    json.key("TotalSize").number(page.totalSize);
    json.key("ObjName").string(objName);
    json.key("PageIndex").number(page.pageIndex);
    json.endObject();
    json.key("List").beginArray();
    writeItems(json);
    json.endArray();
    json.endObject();
    return Reply{.body = json.take()};
}

Reply errorReply(std::string_view requestArgs, const fd::Error& error)
{
    EnvelopeCodes codes = envelopeCodesFor(error);
    JsonWriter json;
    json.beginObject();
    // An internal failure's details go to the log, not to the caller.
    std::string message = codes.httpStatus == 500 ? "服务器内部错误" : error.localizedDescription();
    writeErrorBlock(json, codes.errCode, codes.subCode, requestArgs, message);
    json.endObject();
    return Reply{.status = codes.httpStatus, .body = json.take()};
}

} // namespace tov::devserver
