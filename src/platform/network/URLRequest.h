// One HTTP request: URL, method, headers, body, time-out and cache policy.
#pragma once

#include "network/HTTPHeaders.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::fd {
class InputStream;
}

namespace tov::net {

// There is no URL cache: every policy loads from the network.
// ReloadIgnoringLocalAndRemoteCacheData also asks caches on the way not to
// answer ("Cache-Control: no-cache", "Pragma: no-cache").
enum class URLRequestCachePolicy : std::uint8_t {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReloadRevalidatingCacheData = 5,
};

class URLRequest {
public:
    static constexpr double kDefaultTimeoutInterval = 60;

    explicit URLRequest(std::string url,
                        URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    // "GET" unless set; sent in upper case.
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method);
    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
    // Seconds the request may stay idle (nothing sent or received) before it
    // fails as timed out; measured on the program clock.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    // A caller's wish to pipeline; kept with the request, but the loader
    // sends one request per connection at a time whatever it says.
    bool HTTPShouldUsePipelining() const { return shouldUsePipelining_; }
    void setHTTPShouldUsePipelining(bool pipelining) { shouldUsePipelining_ = pipelining; }

    // Header names compare ignoring ASCII case; the first spelling set is kept.
    // CR and LF in names and values are sent as blanks.
    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const
    {
        return headerValue(headers_, field);
    }
    // Replaces the field's value.
    void setValue(std::string value, std::string_view field);
    // Appends to the field's value, comma-separated.
    void addValue(std::string_view value, std::string_view field);

    // A dotted IPv4 address to connect to in place of resolving the URL's
    // host; the host (and its certificate name, for HTTPS) stays the URL's.
    const std::string& connectAddress() const { return connectAddress_; }
    void setConnectAddress(std::string address) { connectAddress_ = std::move(address); }

    // Setting a body drops a body stream, and the other way round.
    const std::vector<std::uint8_t>& httpBody() const { return body_; }
    void setHTTPBody(std::vector<std::uint8_t> body)
    {
        body_ = std::move(body);
        bodyStream_.reset();
    }
    void setHTTPBody(std::string_view body) { setHTTPBody(std::vector<std::uint8_t>(body.begin(), body.end())); }
    // A body read from the stream while it is sent (opened then, read on the
    // network thread). Sent chunked unless "Content-Length" is set. A stream
    // serves one load.
    const std::shared_ptr<fd::InputStream>& httpBodyStream() const { return bodyStream_; }
    void setHTTPBodyStream(std::shared_ptr<fd::InputStream> stream)
    {
        bodyStream_ = std::move(stream);
        body_.clear();
    }

private:
    std::string url_;
    std::string method_ = "GET";
    URLRequestCachePolicy cachePolicy_;
    double timeoutInterval_;
    bool shouldUsePipelining_ = false;
    HTTPHeaderFields headers_;
    std::vector<std::uint8_t> body_;
    std::shared_ptr<fd::InputStream> bodyStream_;
    std::string connectAddress_;
};

} // namespace tov::net
