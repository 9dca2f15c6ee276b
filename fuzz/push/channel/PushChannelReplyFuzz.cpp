// Fuzzes the reading of REST replies: the first byte picks the call and the
// transport code, the rest is the body. Results are dictionaries of texts
// (the service's "response_params" aside), and only a successful bind or
// unbind changes the stored ids.
#include "push/channel/PushChannelReply.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

namespace {

constexpr std::string_view kMethods[] = {"bind", "unbind", "set_tag", "del_tag", "list_tag"};
constexpr int kCodes[] = {0, -1, -2};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view method = kMethods[data[0] % std::size(kMethods)];
    int code = kCodes[(data[0] / std::size(kMethods)) % std::size(kCodes)];
    PushChannelReply reply = interpretPushChannelReply(method, code, std::span(data + 1, size - 1));

    check(reply.result.isDictionary());
    check(!reply.errCode.empty() || reply.result["error_code"].isNil());
    for (std::size_t i = 0; i < reply.result.size(); ++i) {
        const fd::DictEntry& entry = reply.result.entryAt(i);
        check(entry.key.text() == "response_params" ? entry.value.isDictionary() : entry.value.isText());
    }
    if (code != 0)
        check(reply.errCode == kNetworkFailureCode && reply.store == PushChannelReply::Store::Nothing);
    if (reply.store == PushChannelReply::Store::BoundIds)
        check(method == "bind" && reply.errCode == "0");
    if (reply.store == PushChannelReply::Store::ClearedIds)
        check(method == "unbind" && reply.errCode == "0");
    return 0;
}
