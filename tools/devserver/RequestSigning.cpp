// Request signature checks.
#include "devserver/RequestSigning.h"

#include "devserver/ApiError.h"
#include "devserver/Digest.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cstdint>

namespace tov::devserver {

namespace {

fd::Error refused(std::string_view message)
{
    return apiError(ApiErrorCode::BadRequest, message);
}

} // namespace

// With the secret "k" and the parameters b=2, A=1, c= and sign=x, the text is "kA1b2k": "sign" and
// the empty c drop out, and no separators are added. A client must build exactly the same bytes or
// its signature will differ.
std::string signedText(const std::vector<FormField>& params, std::string_view secret)
{
    std::vector<const FormField*> sorted;
    for (const FormField& field : params) {
        if (field.name != "sign")
            sorted.push_back(&field);
    }
    // Repeated parameters with an identical name compare equal, and the stable sort keeps them in
    // the order they were sent; otherwise the text could vary for the same request.
    std::stable_sort(sorted.begin(), sorted.end(), [](const FormField* a, const FormField* b) {
        std::weak_ordering order = fd::text::caseInsensitiveCompare(a->name, b->name);
        if (order != 0)
            return order < 0;
        return a->name < b->name;
    });
    std::string text(secret);
    for (const FormField* field : sorted) {
        if (field->value.empty())
            continue;
        text += field->name;
        text += field->value;
    }
    text += secret;
    return text;
}

std::string signatureFor(const std::vector<FormField>& params, std::string_view secret)
{
    return md5UpperHex(signedText(params, secret));
}

// The checks run from cheap to costly, and the signature is computed only once the others pass.
// With the clock at 10000 and a window of 600, timestamps from 9400 to 10600 are accepted, both
// ends included.
fd::ErrorOr<void> checkSignature(const std::vector<FormField>& params, const SigningSettings& settings,
                                 std::int64_t nowSeconds)
{
    const std::string* appKey = findField(params, "appkey");
    if (!appKey || *appKey != settings.appKey)
        return refused("appkey 无效");
    const std::string* method = findField(params, "signmethod");
    if (!method || *method != "md5")
        return refused("不支持的签名方法");
    const std::string* timestamp = findField(params, "timestamp");
    // A missing timestamp and one that is not a decimal number both end up as nullopt and get the
    // same refusal.
    std::optional<std::int64_t> seconds = timestamp ? parseDecimal(*timestamp, INT64_MIN, INT64_MAX) : std::nullopt;
    if (!seconds)
        return refused("时间戳无效");
    // Bounds on the server's side, so that a far-off timestamp cannot overflow.
    if (*seconds < nowSeconds - settings.timestampWindowSeconds ||
        *seconds > nowSeconds + settings.timestampWindowSeconds)
        return refused("时间戳已过期");
    const std::string* sign = findField(params, "sign");
    // The comparison takes constant time, so its duration does not tell how much of a wrong
    // signature matched.
    if (!sign || !constantTimeEquals(*sign, signatureFor(params, settings.appSecret)))
        return refused("签名错误");
    return {};
}

} // namespace tov::devserver
