// Test-side call building.
#include "tools/devserver/SignedCall.h"

#include "devserver/Digest.h"
#include "foundation/Text.h"

#include <algorithm>
#include <chrono>

namespace tov::testing {

// Builds API calls as plain data: signedParams completes and signs the parameters, and its result
// goes to either queryText or multipartBody. Both write the fields in the order given, since
// signing sorts only a copy.
std::vector<devserver::FormField> signedParams(std::vector<devserver::FormField> params, const Signing& signing)
{
    params.push_back({"appkey", signing.appKey});
    params.push_back({"signmethod", "md5"});
    params.push_back({"timestamp", std::to_string(signing.timestamp)});
    params.push_back({"deviceid", signing.deviceId});
    std::vector<devserver::FormField> order = params;
    // Sorted by name regardless of case, so "userId" comes after "timestamp".
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return fd::text::caseInsensitiveCompare(a.name, b.name) < 0;
    });
    std::string text = signing.appSecret;
    for (const auto& [name, value] : order)
        text += value.empty() ? std::string() : name + value;
    text += signing.appSecret;
    // Added after hashing, so the signature does not cover itself.
    params.push_back({"sign", devserver::md5UpperHex(text)});
    return params;
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string queryText(const std::vector<devserver::FormField>& params)
{
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty())
            out += '&';
        // Escaping happens only here, so the signature covers the raw values.
        out += name + "=" + fd::text::percentEscape(value, fd::text::kUrlQueryValueAllowed);
    }
    return out;
}

std::string multipartBody(const std::vector<devserver::FormField>& params, const std::vector<CallFile>& files)
{
    const std::string delimiter = "--" + std::string(kMultipartBoundary) + "\r\n";
    // The body opens with a delimiter and each part adds the next one, so the last delimiter is
    // directly followed by the closing line.
    std::string body = delimiter;
    for (const auto& [name, value] : params)
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n" + delimiter;
    for (const CallFile& file : files) {
        body += "Content-Disposition: form-data; name=\"" + file.field + "\"; filename=\"" + file.filename + "\"\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n" + file.data + "\r\n" + delimiter;
    }
    body += "--" + std::string(kMultipartBoundary) + "--\r\n";
    return body;
}

std::string multipartContentType()
{
    return "multipart/form-data; boundary=" + std::string(kMultipartBoundary);
}

} // namespace tov::testing
