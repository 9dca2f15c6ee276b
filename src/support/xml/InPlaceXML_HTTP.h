// The in-place XML reader's requests: a GET, a form POST, and a request run
// to its end on a background queue, all over the stream HTTP request.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov {

class StreamHTTPRequest;

class InPlaceXML_HTTP {
public:
    using Bytes = std::vector<std::uint8_t>;
    // The body and the request that answered.
    using Success = std::function<void(const Bytes& data, const fd::Ref<StreamHTTPRequest>& request)>;
    // What arrived (maybe nothing) and why the request failed.
    using Failure = std::function<void(const Bytes& data, const fd::Error& error)>;
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    InPlaceXML_HTTP() = delete;

    // A GET request for the URL text (one that is no URL fails when run).
    static fd::Ref<StreamHTTPRequest> getRequestWithURL(std::string_view url);
    // A POST of the parameters as "name=value" pairs joined with "&", each
    // escaped as a form field (so a value cannot add a pair), sent as ASCII
    // with "Content-Type: application/x-www-form-urlencoded".
    static fd::Ref<StreamHTTPRequest> postRequestWithURL(std::string_view url, const Parameters& parameters);
    // Runs the request to its end on the default-priority global queue and
    // calls one block there.
    static void asyncRequest(const fd::Ref<StreamHTTPRequest>& request, Success success, Failure failure);
};

} // namespace tov
