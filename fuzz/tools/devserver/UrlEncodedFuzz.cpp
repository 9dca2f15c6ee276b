// Fuzzes the URL-encoded reader of the devserver. Whatever it accepts must be
// UTF-8 and must read back the same from its own escaped form; a whole call
// read from the same text as query and as form body must not fail otherwise.
#include "devserver/ApiCall.h"
#include "devserver/FormDecoding.h"
#include "foundation/Text.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tov;
using namespace tov::devserver;

namespace {

void checkRoundTrip(const std::vector<FormField>& fields)
{
    std::string again;
    for (const FormField& field : fields) {
        if (!fd::text::isValidUtf8(field.name) || !fd::text::isValidUtf8(field.value))
            std::abort();
        if (!again.empty())
            again += '&';
        again += fd::text::percentEscape(field.name, fd::text::kUrlFormAllowed) + "=" +
                 fd::text::percentEscape(field.value, fd::text::kUrlFormAllowed);
    }
    for (PlusSign plus : {PlusSign::Literal, PlusSign::Space}) {
        fd::ErrorOr<std::vector<FormField>> reread = parseUrlEncoded(again, plus);
        if (!reread || *reread != fields)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (PlusSign plus : {PlusSign::Literal, PlusSign::Space}) {
        fd::ErrorOr<std::vector<FormField>> fields = parseUrlEncoded(in, plus);
        if (fields)
            checkRoundTrip(*fields);
    }
    fd::ErrorOr<ApiCall> asQuery = decodeApiCall("GET", "/api.ashx?" + std::string(in), "", "");
    if (asQuery)
        (void)asQuery->method();
    fd::ErrorOr<ApiCall> asForm = decodeApiCall("POST", "/api.ashx", "application/x-www-form-urlencoded", in);
    if (asForm && asForm->params.size() > kMaxParameters)
        std::abort();
    return 0;
}
