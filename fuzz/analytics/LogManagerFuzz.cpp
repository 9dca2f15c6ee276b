// Fuzzes the log store over whatever the user defaults may hold. The input
// is JSON: {"log": the current log, "old": the old logs, "inprogress": the
// in-progress id, "session", "event", "exception": records to put}, each
// member any value. Puts, the merge of events, the split, the in-progress
// lookup and the upload body must neither crash nor leave a current log
// that is not a dictionary.
#include "analytics/MobileAnalyticsLogManager.h"
#include "foundation/JsonSerialization.h"
#include "foundation/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

using namespace tov;

namespace {

void prepareHome()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    char folder[] = "/tmp/tov-fuzz-analytics-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    ::setenv("TOV_HOME", folder, 1);
    // No send happens here, but nothing may leave the machine if one did.
    ::setenv("TOV_ANALYTICS_URL", "http://127.0.0.1:1", 1);
}

void put(const fd::Ref<fd::UserDefaults>& defaults, const char* key, const fd::Value& value)
{
    if (value.isNil())
        defaults->remove(key);
    else
        (void)defaults->set(key, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    prepareHome();
    auto input = fd::JsonSerialization::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!input || !input->isDictionary())
        return 0;
    auto manager = MobileAnalyticsLogManager::sharedManager();
    auto defaults = fd::UserDefaults::standard();
    put(defaults, kMobileAnalyticsLogKey, (*input)["log"]);
    put(defaults, kMobileAnalyticsLogOldKey, (*input)["old"]);
    put(defaults, kMobileAnalyticsLogInprogressSessionKey, (*input)["inprogress"]);

    (void)manager->getInprogressSession();
    (void)manager->logSize();
    const fd::Value& session = (*input)["session"];
    const fd::Value& event = (*input)["event"];
    const fd::Value& exception = (*input)["exception"];
    if (!session.isNil())
        manager->_syncPutSession(session);
    if (!event.isNil()) {
        manager->_syncPutEvent(event);
        manager->_syncPutEvent(event);
        manager->_syncPutEventWithDurationTime(event);
    }
    if (!exception.isNil())
        manager->_syncPutException(exception);
    (void)manager->getInprogressSession();

    const fd::Value log = defaults->object(kMobileAnalyticsLogKey);
    if (!session.isNil() || !event.isNil() || !exception.isNil()) {
        // A put always leaves a log, whatever was stored before.
        if (!log.isDictionary())
            std::abort();
    }
    MobileAnalyticsLogManager::SendContext context;
    (void)manager->uploadBody(log, context);
    return 0;
}
