// Fuzzes the multipart reader of the devserver. The input's first line is
// the boundary, the rest the body. Parts it accepts must be written again
// under a fresh boundary and read back the same; a whole call read from the
// body must not fail otherwise.
#include "devserver/ApiCall.h"
#include "devserver/FormDecoding.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tov::devserver;

namespace {

bool plainHeaderText(std::string_view s)
{
    return s.find_first_of("\"\r\n;") == std::string_view::npos &&
           (s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t'));
}

// Only parts whose texts a header can carry as they are take part in the round trip.
bool writable(const FormPart& part)
{
    return plainHeaderText(part.name) && (!part.filename || plainHeaderText(*part.filename)) &&
           plainHeaderText(part.contentType) && !part.data.empty();
}

void checkRoundTrip(const std::vector<FormPart>& parts)
{
    std::string boundary = "again";
    for (const FormPart& part : parts) {
        while (part.data.find(boundary) != std::string::npos)
            boundary += "x";
    }
    std::string body;
    std::vector<const FormPart*> written;
    for (const FormPart& part : parts) {
        if (!writable(part))
            continue;
        written.push_back(&part);
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.filename)
            body += "; filename=\"" + *part.filename + "\"";
        body += "\r\n";
        if (!part.contentType.empty())
            body += "Content-Type: " + part.contentType + "\r\n";
        body += "\r\n" + part.data + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    tov::fd::ErrorOr<std::vector<FormPart>> reread = parseMultipart(body, boundary);
    if (!reread || reread->size() != written.size())
        std::abort();
    for (std::size_t i = 0; i < written.size(); ++i) {
        const FormPart& a = *written[i];
        const FormPart& b = (*reread)[i];
        if (a.name != b.name || a.filename != b.filename || a.contentType != b.contentType || a.data != b.data)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t newline = in.find('\n');
    if (newline == std::string_view::npos || newline == 0 || newline > 70)
        return 0;
    std::string boundary(in.substr(0, newline));
    std::string_view body = in.substr(newline + 1);
    tov::fd::ErrorOr<std::vector<FormPart>> parts = parseMultipart(body, boundary);
    if (parts) {
        for (const FormPart& part : *parts) {
            if (part.name.empty())
                std::abort();
        }
        checkRoundTrip(*parts);
    }
    (void)decodeApiCall("POST", "/api.ashx", "multipart/form-data; boundary=\"" + boundary + "\"", body);
    return 0;
}
