// Fuzzes the reading of the statistics log file: whatever it holds, the
// records rebuilt from it write a stored form that rebuilds to itself. Seeds:
// logs written as the statistics manager writes them.
#include "FuzzSeeds.h"
#include "foundation/PropertyList.h"
#include "push/channel/PushChannelStatisticsManager.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

// Start-up writes two serialized logs as seeds. Each input is then read into an array value,
// restored to Behavior records, and each record is sent through toDictionary and fromCache and
// compared with itself.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const fd::Value api = fd::Value::dictionary({{"action_name", fd::Value("020101")},
                                                 {"request_id", fd::Value("17")},
                                                 {"timestamp", fd::Value("1428940800")},
                                                 {"network_status", fd::Value("wifi")},
                                                 {"err_code", fd::Value("0")}});
    // The two records carry different keys: only the first has request_id and err_code, only this
    // one msg_len.
    const fd::Value push = fd::Value::dictionary({{"action_name", fd::Value("010201")},
                                                  {"timestamp", fd::Value("1428940801")},
                                                  {"network_status", fd::Value("3gnet")},
                                                  {"msg_len", fd::Value("42")}});
    if (auto log = fd::PropertyList::serialize(fd::Value::array({api, push})))
        fuzz::writeSeed("two-records.plist", *log);
    if (auto log = fd::PropertyList::serialize(fd::Value::array({})))
        fuzz::writeSeed("empty.plist", *log);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fd::Value log = PushChannelStatisticsManager::logDataFromBytes(bytes);
    // Bytes that hold no usable log must still give an array, since restoreActions is handed the
    // value next.
    if (!log.isArray())
        std::abort();
    for (const fd::Ref<Behavior>& record : PushChannelStatisticsManager::restoreActions(log)) {
        // The stored form is compared with its own rebuild, not with the entry in the input, so
        // restoring may drop or normalize what it read.
        fd::Value stored = record->toDictionary();
        fd::Ref<Behavior> again = Behavior::fromCache(stored);
        // The null test comes first because the other two conditions dereference the rebuilt
        // record.
        if (!again || again->toDictionary() != stored || again->type != 2)
            std::abort();
    }
    return 0;
}
