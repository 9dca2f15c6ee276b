// Base of loggers that keep entries in a store: buffers entries and saves
// them in batches (by count and after a time), and deletes stored entries
// older than a maximum age on a repeating timer. The store itself is the
// subclass's: it answers the db_ hooks, all called on the logger queue.
#pragma once

#include "dispatch/TimerSource.h"
#include "support/log/AbstractLogger.h"

#include <cstdint>
#include <string>

namespace tov {

class AbstractDatabaseLogger : public AbstractLogger {
public:
    explicit AbstractDatabaseLogger(std::string loggerName);
    ~AbstractDatabaseLogger() override;

    // Pending entries that force a save; 0: only the timer (or a flush) saves.
    std::uint32_t saveThreshold();
    void setSaveThreshold(std::uint32_t threshold);
    // Longest time an entry stays pending; 0 or less: no save timer.
    double saveInterval();
    void setSaveInterval(double seconds);
    // Age beyond which stored entries are deleted; 0 or less: none are.
    double maxAge();
    void setMaxAge(double seconds);
    // Period of the delete timer; 0 or less: no timer.
    double deleteInterval();
    void setDeleteInterval(double seconds);
    // Save through db_saveAndDelete().
    bool deleteOnEverySave();
    void setDeleteOnEverySave(bool enabled);

    void savePendingLogEntries();
    void deleteOldLogEntries();

    void logMessage(const fd::Ref<LogMessage>& message) override;
    void didAddLogger() override;
    void willRemoveLogger() override;
    void flush() override;

protected:
    // True when the entry joined the pending batch.
    virtual bool db_log(const LogMessage&) { return false; }
    virtual void db_save() {}
    virtual void db_delete() {}
    virtual void db_saveAndDelete() {}

private:
    void performSaveAndSuspendSaveTimer();
    void performDelete();
    void createSuspendedSaveTimer();
    void updateAndResumeSaveTimer();
    void destroySaveTimer();
    void createAndStartDeleteTimer();
    void updateDeleteTimer();
    void destroyDeleteTimer();
    fd::Ref<dispatch::TimerSource> makeTimer(void (AbstractDatabaseLogger::*handler)());

    // Logger queue only. Times are on the program's monotonic clock, in
    // nanoseconds so that a time plus an interval is exact; 0: none.
    std::uint32_t saveThreshold_ = 500;
    double saveInterval_ = 60;
    double maxAge_ = 60 * 60 * 24 * 7;
    double deleteInterval_ = 60 * 5;
    bool deleteOnEverySave_ = false;
    bool saveTimerSuspended_ = false;
    std::uint32_t unsavedCount_ = 0;
    dispatch::Nanos unsavedTime_ = 0;
    fd::Ref<dispatch::TimerSource> saveTimer_;
    dispatch::Nanos lastDeleteTime_ = 0;
    fd::Ref<dispatch::TimerSource> deleteTimer_;
};

} // namespace tov
