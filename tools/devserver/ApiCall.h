// One call of the API endpoint as the server reads it: the verb, the text
// parameters (query and body together) and the file parts.
#pragma once

#include "devserver/FormDecoding.h"
#include "foundation/Error.h"

#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// Limits on what one call may carry; beyond them the call is refused.
inline constexpr std::size_t kMaxParameters = 256;
inline constexpr std::size_t kMaxParameterNameBytes = 256;
inline constexpr std::size_t kMaxParameterValueBytes = 256 * 1024;

struct ApiCall {
    std::string verb;
    // The raw request target, query included.
    std::string target;
    std::string contentType;
    // Text parameters in the order received: the query first, then the body.
    std::vector<FormField> params;
    // Every multipart part, text and file, in body order.
    std::vector<FormPart> parts;

    // The parameter's value, or nullptr when the call does not carry it.
    const std::string* param(std::string_view name) const;
    // The "method" parameter, or "".
    std::string_view method() const;
};

// Reads a call from the HTTP request's pieces. The query's "+" stays "+"; a
// form body's "+" is a space. A POST body is read as a form when its type is
// application/x-www-form-urlencoded or absent, as multipart when it is
// multipart/form-data; parts without a filename are text parameters.
// Fails (BadRequest or BadBody) on bad escapes, bad UTF-8, an unknown body
// type, a parameter given twice, or a call beyond the limits above.
fd::ErrorOr<ApiCall> decodeApiCall(std::string_view verb, std::string_view target, std::string_view contentType,
                                   std::string_view body);

} // namespace tov::devserver
