// Request fields and header bookkeeping.
#include "network/URLRequest.h"

#include "foundation/Text.h"

namespace tov::net {

// Holds the fields of a request and keeps its header list to one entry per field name: setValue
// and addValue both look the field up first and append an entry only when there is none.
URLRequest::URLRequest(std::string url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval)
{
}

void URLRequest::setHTTPMethod(std::string method)
{
    method_ = fd::text::asciiUppercase(method);
}

void URLRequest::setValue(std::string value, std::string_view field)
{
    // Changing the entry in place keeps the field's position in the list.
    if (auto* found = findHeaderField(headers_, field)) {
        found->second = std::move(value);
        return;
    }
    headers_.emplace_back(std::string(field), std::move(value));
}

void URLRequest::addValue(std::string_view value, std::string_view field)
{
    auto* found = findHeaderField(headers_, field);
    if (!found) {
        headers_.emplace_back(std::string(field), std::string(value));
        return;
    }
    // A field holding "a" becomes "a,b" after adding "b", with no blank after the comma.
    found->second += ",";
    found->second += value;
}

} // namespace tov::net
