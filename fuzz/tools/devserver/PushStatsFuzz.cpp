// Fuzzes the devserver's reading of the statistics upload: the "stats" value
// on its own and whole upload bodies. A value that decodes is a JSON object,
// and its gzip bytes start with the restored magic.
#include "devserver/PushStats.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    fd::ErrorOr<fd::Value> document = devserver::decodeStats(input);
    if (document) {
        fd::ErrorOr<std::vector<std::uint8_t>> gzip = devserver::statsGzipBytes(input);
        if (!document->isDictionary() || !gzip || (*gzip)[0] != 0x1F || (*gzip)[1] != 0x8B)
            std::abort();
    }
    devserver::Reply reply = devserver::pushLogReply(input);
    if (reply.status != 200 && reply.status != 400)
        std::abort();
    return 0;
}
