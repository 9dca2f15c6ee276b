// Session times and the session record.
#include "analytics/MobileAnalyticsSession.h"

#include "analytics/AnalyticsSupport.h"

#include <cstdio>

namespace tov {

// Keeps one session's times in milliseconds and packs them with its page views into a log record;
// start() has to come before end(), while page views can be added at any time.
void MobileAnalyticsSession::start()
{
    sStart_ = analyticsNowMillis();
    char id[32];
    // Whole milliseconds without an exponent, so 1700000000000 becomes the id "1700000000000".
    std::snprintf(id, sizeof id, "%.0f", sStart_);
    id_ = id;
    TOV_ANALYTICS_DEBUG("Session Start %.0f", sStart_);
}

void MobileAnalyticsSession::end()
{
    // -1 marks a session not yet started; its end then stays -1 as well.
    if (sStart_ == -1)
        return;
    sEnd_ = analyticsNowMillis();
    TOV_ANALYTICS_DEBUG("Session End %.0f", sEnd_);
}

void MobileAnalyticsSession::addPageView(const fd::Value& pageView)
{
    pageViews_.push_back(fd::DictionaryBuilder(pageView).remove("s").build());
}

fd::Value MobileAnalyticsSession::dictionaryRepresentation() const
{
    return fd::Value::dictionary({{"s", fd::Value(sStart_)},
                                  {"e", fd::Value(sEnd_)},
                                  {"i", fd::Value(id_)},
                                  {"p", fd::Value::array(pageViews_)},
                                  {"c", fd::Value(static_cast<std::int32_t>(logSentCount_))}});
}

} // namespace tov
