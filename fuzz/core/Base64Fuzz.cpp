// Fuzzes both Base64 decoders. The strict one must accept only the one
// encoding of its result (blanks aside); the lenient one must never fail.
#include "core/crypto/Base64Codec.h"
#include "core/crypto/NSDataBase64Additions.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tov;

namespace {

// The input as the strict decoder reads it: up to a NUL, blanks dropped.
std::string significant(std::string_view in)
{
    std::string out;
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            break;
        if ((b >= 9 && b <= 13) || b == 32 || b == 160 || b == 255)
            continue;
        out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    NSDataBase64Additions::base64DataFromString(in);

    auto strict = Base64Codec::decodeBytes(data, size);
    if (strict) {
        auto again = Base64Codec::stringByEncodingData(*strict);
        if (!again || *again != significant(in))
            std::abort();
    }
    auto lax = Base64Codec::webSafeDecodeBytes(data, size);
    if (lax) {
        auto again = Base64Codec::stringByWebSafeEncodingData(*lax, Base64Codec::Padding::Omitted);
        std::string expected = significant(in);
        while (!expected.empty() && expected.back() == '=')
            expected.pop_back();
        if (!again || *again != expected)
            std::abort();
    }
    return 0;
}
