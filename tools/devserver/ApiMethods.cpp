// Method table and parameter readers.
#include "devserver/ApiMethods.h"

#include "devserver/ApiError.h"

#include <utility>

namespace tov::devserver {

namespace {

constexpr std::pair<std::string_view, MethodHandler> kMethods[] = {
    {"User.Login", userLogin},
    {"UnreadMessageApi.List", unreadMessageApiList},
};

} // namespace

MethodHandler findMethod(std::string_view name)
{
    for (const auto& [method, handler] : kMethods) {
        if (method == name)
            return handler;
    }
    return nullptr;
}

fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name)
{
    const std::string* value = call.param(name);
    if (!value || value->empty())
        return apiError(ApiErrorCode::BadRequest, "缺少参数：" + std::string(name));
    return *value;
}

fd::ErrorOr<std::int64_t> requireId(const ApiCall& call, std::string_view name)
{
    fd::ErrorOr<std::string> text = requireText(call, name);
    if (!text)
        return text.error();
    std::optional<std::int64_t> id = parseDecimal(*text, 1, INT64_MAX);
    if (!id)
        return apiError(ApiErrorCode::BadRequest, "参数格式错误：" + std::string(name));
    return *id;
}

} // namespace tov::devserver
