// What a server answered: status, header fields and the URL that answered
// (the last one after redirects).
#pragma once

#include "foundation/Object.h"
#include "network/HTTPHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov::net {

class HTTPURLResponse : public fd::Object {
public:
    HTTPURLResponse(std::string url, long statusCode, HTTPHeaderFields headers);

    const std::string& url() const { return url_; }
    long statusCode() const { return statusCode_; }
    // The fields of the final response, in the order received.
    const HTTPHeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const
    {
        return headerValue(headers_, field);
    }
    // "Content-Length", or -1 when the server sent none.
    std::int64_t expectedContentLength() const;
    // The media type of "Content-Type" in lower case without parameters, or "".
    std::string mimeType() const;
    // The "charset" parameter of "Content-Type" (quotes removed), or nullopt.
    std::optional<std::string> textEncodingName() const;

private:
    std::string url_;
    long statusCode_;
    HTTPHeaderFields headers_;
};

} // namespace tov::net
