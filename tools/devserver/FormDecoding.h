// Decoding of request parameters: URL-encoded query and form texts, and
// multipart/form-data bodies.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

struct FormField {
    std::string name;
    std::string value;

    bool operator==(const FormField&) const = default;
};

struct FormPart {
    std::string name;
    // Present for a file part (the "filename" of its Content-Disposition), even when empty.
    std::optional<std::string> filename;
    // As sent; empty when the part has no Content-Type header.
    std::string contentType;
    std::string data;
};

// The value of the first field named `name`, or nullptr.
const std::string* findField(const std::vector<FormField>& fields, std::string_view name);
// The whole text as a decimal number (an optional "-", then digits) within
// [low, high]; nullopt otherwise.
std::optional<std::int64_t> parseDecimal(std::string_view text, std::int64_t low, std::int64_t high);

// What "+" means in an encoded text: itself in a query, a space in a form body.
enum class PlusSign { Literal, Space };

// "a=1&b=%E4%B8%AD" in order. Names and values are percent-decoded and must be
// UTF-8; empty pieces ("a=1&&b=2", a trailing "&") are skipped; a piece without
// "=" has the empty value. A bad escape or bad UTF-8 is a BadBody error.
fd::ErrorOr<std::vector<FormField>> parseUrlEncoded(std::string_view text, PlusSign plus);

// The media type in lower case without its parameters ("multipart/form-data").
std::string mediaType(std::string_view contentType);
// The "boundary" parameter of a content type, unquoted; nullopt when absent or empty.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts in body order. Empty parts (a delimiter line followed at once by
// another) are skipped. Preamble and epilogue are ignored. A missing closing
// delimiter, a part without a form-data name, or too many parts is a BadBody error.
fd::ErrorOr<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view boundary);

} // namespace tov::devserver
