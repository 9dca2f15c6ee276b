// Fuzzes the reading of the statistics service's replies: any bytes give a
// code, and a message only with a code other than 0.
#include "push/channel/PushChannelStatisticsResponse.h"

#include <cstdlib>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PushChannelStatisticsResponse response = PushChannelStatisticsResponse::fromReplyData(std::span(data, size));
    if (response.errorCode == 0 && response.errorMessage)
        std::abort();
    return 0;
}
