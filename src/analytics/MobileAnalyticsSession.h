// One analytics session: its id and times, the page views that ended in it
// and the uploads that succeeded while it was current. Used on the main
// thread; the log store gets copies (dictionaryRepresentation).
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tov {

class MobileAnalyticsSession : public fd::Object {
public:
    // Both times -1, no id, no page views, count 0.
    MobileAnalyticsSession() = default;

    // Sets the start to now and the id to it ("%.0f").
    void start();
    // Moves the end to now; nothing before start().
    void end();
    // Appends a copy of the page view without its "s".
    void addPageView(const fd::Value& pageView);
    // {"s", "e", "i", "p", "c"}: the session record of the log.
    fd::Value dictionaryRepresentation() const;

    const std::string& Id() const { return id_; }
    double sStart() const { return sStart_; }
    double sEnd() const { return sEnd_; }
    const std::vector<fd::Value>& pageViews() const { return pageViews_; }
    std::int32_t logSentCount() const { return logSentCount_; }
    void setLogSentCount(std::int32_t count) { logSentCount_ = count; }

    std::string className() const override { return "MobileAnalyticsSession"; }

private:
    std::string id_;
    std::int32_t logSentCount_ = 0;
    std::vector<fd::Value> pageViews_;
    double sStart_ = -1;
    double sEnd_ = -1;
};

} // namespace tov
