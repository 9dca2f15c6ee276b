// Reading an API call from its HTTP pieces.
#include "devserver/ApiCall.h"

#include "devserver/ApiError.h"
#include "foundation/Text.h"

#include <unordered_set>

namespace tov::devserver {

namespace {

// Turns the pieces of an HTTP request into an ApiCall. decodeApiCall takes the parameters from the
// query, lets appendBody add those of a POST body, and then runs checkLimits over the joined list.
// Because the check comes last, a name given once in the query and once in the body counts as a
// duplicate, and the parameter limit covers both sources together.
fd::Error badRequest(std::string_view message)
{
    return apiError(ApiErrorCode::BadRequest, message);
}

fd::ErrorOr<void> appendBody(ApiCall& call, std::string_view body)
{
    std::string type = mediaType(call.contentType);
    if (type.empty() || type == "application/x-www-form-urlencoded") {
        std::vector<FormField> fields = TOV_TRY(parseUrlEncoded(body, PlusSign::Space));
        call.params.insert(call.params.end(), fields.begin(), fields.end());
        return {};
    }
    if (type != "multipart/form-data")
        return apiError(ApiErrorCode::BadBody, "不支持的内容类型");
    std::optional<std::string> boundary = multipartBoundary(call.contentType);
    if (!boundary)
        return apiError(ApiErrorCode::BadBody, "multipart 缺少 boundary");
    std::vector<FormPart> parts = TOV_TRY(parseMultipart(body, *boundary));
    // Text parts end up twice in the call, here and as copies in params; file parts are kept only
    // here.
    call.parts = std::move(parts);
    for (const FormPart& part : call.parts) {
        if (!fd::text::isValidUtf8(part.name))
            return apiError(ApiErrorCode::BadBody, "参数编码错误");
        // File data may be any bytes, so it skips the UTF-8 check and, by staying out of params,
        // the value limit of checkLimits.
        if (part.filename)
            continue;
        if (!fd::text::isValidUtf8(part.data))
            return apiError(ApiErrorCode::BadBody, "参数编码错误");
        call.params.push_back({part.name, part.data});
    }
    return {};
}

fd::ErrorOr<void> checkLimits(const ApiCall& call)
{
    if (call.params.size() > kMaxParameters)
        return badRequest("参数过多");
    // The views point into call.params, which must not change while the set is in use.
    std::unordered_set<std::string_view> seen;
    for (const FormField& field : call.params) {
        if (field.name.empty())
            return badRequest("参数名为空");
        // Tested before the duplicate check, so a name quoted in full there has at most 256 bytes.
        if (field.name.size() > kMaxParameterNameBytes || field.value.size() > kMaxParameterValueBytes)
            return badRequest("参数过长：" + fd::text::substringTo(field.name, 64));
        if (!seen.insert(field.name).second)
            return badRequest("参数重复：" + field.name);
    }
    return {};
}

} // namespace

const std::string* ApiCall::param(std::string_view name) const
{
    return findField(params, name);
}

std::string_view ApiCall::method() const
{
    const std::string* m = param("method");
    // A literal, not a default view: its data is never null.
    return m ? std::string_view(*m) : std::string_view("");
}

fd::ErrorOr<ApiCall> decodeApiCall(std::string_view verb, std::string_view target, std::string_view contentType,
                                   std::string_view body)
{
    ApiCall call;
    call.verb = std::string(verb);
    call.target = std::string(target);
    call.contentType = std::string(contentType);
    std::size_t question = target.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        // Drops a fragment: "/api.ashx?a=1#x" leaves "a=1". Without a "#", find gives npos and the
        // whole query stays.
        query = query.substr(0, query.find('#'));
        fd::ErrorOr<std::vector<FormField>> fields = parseUrlEncoded(query, PlusSign::Literal);
        if (!fields)
            return badRequest(fields.error().localizedDescription());
        call.params = std::move(*fields);
    }
    // The comparison is exact, and the body of a call with another verb is ignored.
    if (verb == "POST") {
        TOV_TRY(appendBody(call, body));
    }
    TOV_TRY(checkLimits(call));
    return call;
}

} // namespace tov::devserver
