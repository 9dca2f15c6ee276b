// Batching, the save and delete timers and the settings of database loggers.
#include "support/log/AbstractDatabaseLogger.h"

#include "dispatch/Clock.h"

#include <cmath>

namespace tov {

namespace {

// In seconds like the intervals it is passed with, so one nanosecond.
constexpr double kLeeway = 1e-9;

// `seconds` after `time`, added in nanoseconds: in double seconds the sum can
// round a nanosecond past the deadline a test's clock steps to.
double after(dispatch::Nanos time, double seconds)
{
    return dispatch::toSeconds(dispatch::addNanos(time, dispatch::toNanos(seconds)));
}

// Nothing changes when the value stays or either one is not a number.
bool unchanged(double oldValue, double newValue)
{
    return oldValue == newValue || std::isnan(oldValue) || std::isnan(newValue);
}

} // namespace

AbstractDatabaseLogger::AbstractDatabaseLogger(std::string loggerName) : AbstractLogger(std::move(loggerName)) {}

AbstractDatabaseLogger::~AbstractDatabaseLogger()
{
    // Only the timers are ended here. Entries still waiting are not saved; willRemoveLogger() and
    // flush() do that.
    destroySaveTimer();
    destroyDeleteTimer();
}

// ---- settings ----

std::uint32_t AbstractDatabaseLogger::saveThreshold()
{
    return readSetting([this] { return saveThreshold_; });
}

void AbstractDatabaseLogger::setSaveThreshold(std::uint32_t threshold)
{
    changeSetting(
        [this, threshold] {
            if (threshold == saveThreshold_)
                return;
            saveThreshold_ = threshold;
            // Lowering the threshold can make the waiting batch due at once: with 30 entries
            // waiting, a change from 50 to 20 saves all 30 now instead of at the next entry. Zero
            // turns saving by count off.
            if (saveThreshold_ > 0 && unsavedCount_ >= saveThreshold_)
                performSaveAndSuspendSaveTimer();
        },
        WhenOnLoggerQueue::RunAtOnce);
}

double AbstractDatabaseLogger::saveInterval()
{
    return readSetting([this] { return saveInterval_; });
}

void AbstractDatabaseLogger::setSaveInterval(double seconds)
{
    changeSetting(
        [this, seconds] {
            if (unchanged(saveInterval_, seconds))
                return;
            saveInterval_ = seconds;
            // Zero or less turns timed saving off. Waiting entries stay counted until the
            // threshold, a flush or an explicit save takes them.
            if (saveInterval_ <= 0) {
                destroySaveTimer();
                return;
            }
            // Does nothing when the timer exists already; the call after it then only moves the
            // deadline. With no batch waiting, a new timer stays suspended until the first entry.
            createSuspendedSaveTimer();
            // A batch already older than the new interval is saved at once.
            updateAndResumeSaveTimer();
        },
        WhenOnLoggerQueue::RunAtOnce);
}

double AbstractDatabaseLogger::maxAge()
{
    return readSetting([this] { return maxAge_; });
}

void AbstractDatabaseLogger::setMaxAge(double seconds)
{
    changeSetting(
        [this, seconds] {
            if (unchanged(maxAge_, seconds))
                return;
            const double old = maxAge_;
            maxAge_ = seconds;
            if (old > 0 && seconds <= 0) {
                destroyDeleteTimer();
                return;
            }
            // Going from 0 to 3600 enables deletion and from 3600 to 600 shortens the age; both
            // can make stored entries too old right now. From 600 to 3600 nothing new becomes too
            // old, and the timer, which runs by deleteInterval_, can stay as it is.
            const bool shortened = old > 0 && seconds > 0 && seconds < old;
            const bool enabled = old <= 0 && seconds > 0;
            if (!shortened && !enabled)
                return;
            // Deleting comes before the timer is set, because it renews lastDeleteTime_, from
            // which the next deadline is counted.
            performDelete();
            if (deleteTimer_)
                updateDeleteTimer();
            else
                createAndStartDeleteTimer();
        },
        WhenOnLoggerQueue::RunAtOnce);
}

double AbstractDatabaseLogger::deleteInterval()
{
    return readSetting([this] { return deleteInterval_; });
}

void AbstractDatabaseLogger::setDeleteInterval(double seconds)
{
    changeSetting(
        [this, seconds] {
            if (unchanged(deleteInterval_, seconds))
                return;
            deleteInterval_ = seconds;
            // The interval is kept even while maxAge_ is off: creation then returns without a
            // timer, and setMaxAge() starts one once an age is set.
            if (deleteInterval_ <= 0)
                destroyDeleteTimer();
            else if (deleteTimer_)
                updateDeleteTimer();
            else
                createAndStartDeleteTimer();
        },
        WhenOnLoggerQueue::RunAtOnce);
}

bool AbstractDatabaseLogger::deleteOnEverySave()
{
    return readSetting([this] { return deleteOnEverySave_; });
}

void AbstractDatabaseLogger::setDeleteOnEverySave(bool enabled)
{
    changeSetting([this, enabled] { deleteOnEverySave_ = enabled; }, WhenOnLoggerQueue::RunAtOnce);
}

void AbstractDatabaseLogger::savePendingLogEntries()
{
    performOnLoggerQueue([this] { performSaveAndSuspendSaveTimer(); });
}

void AbstractDatabaseLogger::deleteOldLogEntries()
{
    performOnLoggerQueue([this] { performDelete(); });
}

// ---- logger operations ----

void AbstractDatabaseLogger::logMessage(const fd::Ref<LogMessage>& message)
{
    // An entry that db_log() turns down is not counted and starts no timer.
    if (!db_log(*message))
        return;
    ++unsavedCount_;
    // Checked before the timer is armed, so with a threshold of 1 each counted entry is saved here
    // without the timer.
    if (saveThreshold_ > 0 && unsavedCount_ >= saveThreshold_) {
        performSaveAndSuspendSaveTimer();
        return;
    }
    // Only the first entry of a batch sets the time, so later ones cannot put the save off: with
    // an interval of 60, entries at 0 and 50 seconds are both due at 60.
    if (unsavedCount_ == 1) {
        unsavedTime_ = dispatch::Clock::nowNanos();
        updateAndResumeSaveTimer();
    }
}

void AbstractDatabaseLogger::didAddLogger()
{
    // The save timer waits suspended for a first entry, while the delete timer runs from the
    // start, provided their settings are above zero.
    createSuspendedSaveTimer();
    createAndStartDeleteTimer();
}

void AbstractDatabaseLogger::willRemoveLogger()
{
    performSaveAndSuspendSaveTimer();
    destroySaveTimer();
    destroyDeleteTimer();
}

void AbstractDatabaseLogger::flush()
{
    performSaveAndSuspendSaveTimer();
}

// ---- saving and deleting ----

void AbstractDatabaseLogger::performSaveAndSuspendSaveTimer()
{
    if (unsavedCount_ > 0) {
        if (deleteOnEverySave_)
            db_saveAndDelete();
        else
            db_save();
    }
    // Both are cleared together: a time of 0 is how updateAndResumeSaveTimer() knows that no batch
    // is waiting.
    unsavedCount_ = 0;
    unsavedTime_ = 0;
    // The flag mirrors the timer's state, so that a second save in a row does not suspend it twice
    // and one resume is enough to start it again.
    if (saveTimer_ && !saveTimerSuspended_) {
        saveTimer_->suspend();
        saveTimerSuspended_ = true;
    }
}

void AbstractDatabaseLogger::performDelete()
{
    if (maxAge_ <= 0)
        return;
    db_delete();
    lastDeleteTime_ = dispatch::Clock::nowNanos();
}

fd::Ref<dispatch::TimerSource> AbstractDatabaseLogger::makeTimer(void (AbstractDatabaseLogger::*handler)())
{
    auto timer = dispatch::TimerSource::make(loggerQueue());
    // The logger owns the timer and the timer owns its handler, so a strong reference here would
    // keep both alive for good. Once the logger is gone, a late firing finds nothing to lock and
    // does nothing; while the handler runs, the locked reference keeps the logger alive.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    timer->setEventHandler([weak, handler] {
        if (auto self = std::static_pointer_cast<AbstractDatabaseLogger>(weak.lock()))
            ((*self).*handler)();
    });
    return timer;
}

void AbstractDatabaseLogger::createSuspendedSaveTimer()
{
    if (saveTimer_ || saveInterval_ <= 0)
        return;
    saveTimer_ = makeTimer(&AbstractDatabaseLogger::performSaveAndSuspendSaveTimer);
    saveTimerSuspended_ = true;
}

void AbstractDatabaseLogger::updateAndResumeSaveTimer()
{
    if (!saveTimer_ || saveInterval_ <= 0 || unsavedTime_ <= 0)
        return;
    // The deadline counts from the start of the batch, not from now: a batch begun at 100 seconds
    // with an interval of 60 is due at 160, even if the interval is set at 130.
    saveTimer_->setTimer(after(unsavedTime_, saveInterval_), saveInterval_, kLeeway);
    if (saveTimerSuspended_) {
        saveTimer_->resume();
        saveTimerSuspended_ = false;
    }
}

void AbstractDatabaseLogger::destroySaveTimer()
{
    if (!saveTimer_)
        return;
    // Cancelled before the balancing resume, so a due firing cannot slip in between.
    saveTimer_->cancel();
    if (saveTimerSuspended_)
        saveTimer_->resume();
    saveTimer_ = nullptr;
    saveTimerSuspended_ = false;
}

void AbstractDatabaseLogger::createAndStartDeleteTimer()
{
    if (deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0)
        return;
    deleteTimer_ = makeTimer(&AbstractDatabaseLogger::performDelete);
    updateDeleteTimer();
    // This timer is not suspended again after this, so it needs no flag, and destroying it takes
    // only a cancel.
    deleteTimer_->resume();
}

void AbstractDatabaseLogger::updateDeleteTimer()
{
    if (!deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0)
        return;
    // Counting from the last deletion keeps the time already waited when the interval changes:
    // after a deletion at 100 seconds, a change from 300 to 60 makes the next one due at 160.
    // Before the first deletion the count starts now.
    const dispatch::Nanos from = lastDeleteTime_ > 0 ? lastDeleteTime_ : dispatch::Clock::nowNanos();
    deleteTimer_->setTimer(after(from, deleteInterval_), deleteInterval_, kLeeway);
}

void AbstractDatabaseLogger::destroyDeleteTimer()
{
    if (!deleteTimer_)
        return;
    deleteTimer_->cancel();
    deleteTimer_ = nullptr;
}

} // namespace tov
