// The reply envelope.
#include "devserver/Envelope.h"

#include "devserver/ApiError.h"
#include "foundation/JsonSerialization.h"

namespace tov::devserver {

namespace {

// Written by hand so that it cannot fail itself.
constexpr std::string_view kUnwritableReply =
    R"({"Error":{"ErrCode":1,"SubCode":2,"RequestArgs":"","ErrMsg":"服务器内部错误"}})";

// Builds reply bodies as value trees and turns them into JSON text in one place, jsonText. Success
// replies carry an error block with both codes 0 and an empty message, next to the property block
// and the payload; an error reply carries the error block alone. The functions share no state, and
// each returns a finished Reply.
fd::Value errorBlock(int errCode, int subCode, std::string_view requestArgs, std::string_view message)
{
    return fd::Value::dictionary({{"ErrCode", errCode},
                                  {"SubCode", subCode},
                                  {"RequestArgs", requestArgs},
                                  {"ErrMsg", message}});
}

} // namespace

std::string jsonText(const fd::Value& value)
{
    fd::ErrorOr<std::string> text = fd::JsonSerialization::write(value, {.slashes = fd::JsonSlashes::Plain});
    // A failed write is answered with the fixed text, so callers get a body in the envelope's form
    // without checking for an error themselves.
    return text ? std::move(*text) : std::string(kUnwritableReply);
}

Reply objectReply(std::string_view requestArgs, std::string_view objName, fd::Value obj)
{
    // "IsList" is false here and true in listReply, matching whether the payload is under "Obj" or
    // "List". The payload itself may be null, as for two users without a friendship.
    fd::Value property = fd::Value::dictionary({{"ObjName", objName}, {"IsList", false}});
    fd::Value reply = fd::Value::dictionary(
        {{"Error", errorBlock(0, 0, requestArgs, "")}, {"Property", property}, {"Obj", std::move(obj)}});
    return Reply{.body = jsonText(reply)};
}

Reply listReply(std::string_view requestArgs, std::string_view objName, const ListPage& page, fd::Value items)
{
    fd::Value property = fd::Value::dictionary({{"PageSize", page.pageSize},
                                                {"IsList", true},
                                                {"IsNext", page.isNext},
                                                {"TotalSize", page.totalSize},
                                                {"ObjName", objName},
                                                {"PageIndex", page.pageIndex}});
    fd::Value reply = fd::Value::dictionary(
        {{"Error", errorBlock(0, 0, requestArgs, "")}, {"Property", property}, {"List", std::move(items)}});
    return Reply{.body = jsonText(reply)};
}

Reply errorReply(std::string_view requestArgs, const fd::Error& error)
{
    // The codes also decide the HTTP status and, through it, which message the caller sees.
    EnvelopeCodes codes = envelopeCodesFor(error);
    // An internal failure's details go to the log, not to the caller.
    std::string message = codes.httpStatus == 500 ? "服务器内部错误" : error.localizedDescription();
    fd::Value reply = fd::Value::dictionary({{"Error", errorBlock(codes.errCode, codes.subCode, requestArgs, message)}});
    return Reply{.status = codes.httpStatus, .body = jsonText(reply)};
}

} // namespace tov::devserver
