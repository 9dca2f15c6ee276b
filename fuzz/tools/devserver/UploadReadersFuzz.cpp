// Fuzzes what the devserver reads from uploads and from the client's JSON:
// picture headers and send targets. Neither may crash; a picture's size is
// what its header can hold, and accepted targets hold only positive ids.
#include "devserver/Pictures.h"
#include "devserver/SendTargets.h"

#include <cstdlib>
#include <string_view>

using namespace tov;
using namespace tov::devserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::optional<PictureInfo> picture = inspectPicture(in);
    if (picture && (picture->width < 0 || picture->height < 0 || picture->width > 0xFFFFFFFFLL ||
                    picture->height > 0xFFFFFFFFLL))
        std::abort();
    fd::ErrorOr<SendTargets> targets = parseSendTargets(in, "strJson");
    if (targets) {
        for (std::int64_t id : targets->userIds) {
            if (id <= 0)
                std::abort();
        }
        for (std::int64_t id : targets->organizationIds) {
            if (id <= 0)
                std::abort();
        }
    }
    return 0;
}
