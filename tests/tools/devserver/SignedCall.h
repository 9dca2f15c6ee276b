// Calls built the way the app's API client builds them, written here from
// its rules so that tests can check the server against them: the common
// parameters and "sign", the query text, and the multipart body.
#pragma once

#include "devserver/FormDecoding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

inline constexpr std::string_view kMultipartBoundary = "txwe9802";

struct CallFile {
    std::string field;
    std::string filename;
    std::string data;
};

struct Signing {
    std::string appKey;
    std::string appSecret;
    std::int64_t timestamp = 0;
    std::string deviceId = "5B1C2D3E-0000-4000-8000-00000000ABCD";
};

// `params` ("method" and the method's own) plus "appkey", "signmethod" "md5",
// "timestamp", "deviceid" and "sign".
std::vector<devserver::FormField> signedParams(std::vector<devserver::FormField> params, const Signing& signing);
// The current time in whole seconds.
std::int64_t nowSeconds();

// "k=v&k=v" in the given order; values percent-escaped so that "&", "=",
// "+", "?" and "#" stay inside their value; names as they are.
std::string queryText(const std::vector<devserver::FormField>& params);
// A body of text parts then file parts, each part closed by a full delimiter
// line and the close right after (so an empty part stands before it).
std::string multipartBody(const std::vector<devserver::FormField>& params, const std::vector<CallFile>& files);
// The Content-Type of multipartBody.
std::string multipartContentType();

} // namespace tov::testing
