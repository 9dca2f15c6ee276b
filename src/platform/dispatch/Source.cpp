// Dispatch sources: the suspend, merge and cancel rules shared by every kind.
#include "dispatch/Source.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Immortal.h"
#include "dispatch/Queue.h"
#include "dispatch/WeakRegistry.h"

namespace tov::dispatch {

namespace {

// Started sources, which keep themselves alive; for shutdown.
detail::WeakRegistry<Source>& sourceRegistry()
{
    static detail::Immortal<detail::WeakRegistry<Source>> r;
    return r.get();
}

} // namespace

void Source::closeAll()
{
    for (const auto& source : sourceRegistry().take()) {
        // Declared before the lock, these locals are destroyed after it is released, so captured
        // objects whose destructors call this source find the mutex free.
        Block handler;
        Block cancelHandler;
        std::shared_ptr<Source> keepAlive;
        {
            std::lock_guard lock(source->mutex_);
            source->cancelled_ = true;
            source->cancelDelivered_ = true;
            handler.swap(source->handler_);
            cancelHandler.swap(source->cancelHandler_);
            keepAlive.swap(source->keepAlive_);
        }
    }
}

Source::Source(fd::Ref<Queue> queue) : queue_(std::move(queue)) {}

void Source::setEventHandler(Block handler)
{
    std::lock_guard lock(mutex_);
    if (!cancelled_)
        handler_ = std::move(handler);
}

void Source::setCancelHandler(Block handler)
{
    std::lock_guard lock(mutex_);
    if (!cancelDelivered_)
        cancelHandler_ = std::move(handler);
}

bool Source::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Source::isListening() const
{
    std::lock_guard lock(mutex_);
    return suspendCount_ == 0 && !cancelled_;
}

unsigned long Source::data() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

void Source::resume()
{
    auto self = shared_from_this(); // a cancelled source may drop its last reference here
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (suspendCount_ == 0) {
            reportProgrammingError("a source was resumed more often than suspended");
            return;
        }
        if (--suspendCount_ > 0)
            return;
        // A cancel() made during suspension left its cancel handler undelivered because the count
        // was above zero; this resume lets it go.
        if (cancelled_) {
            maybeCancelLocked();
            return;
        }
        keepAlive_ = shared_from_this();
        sourceRegistry().add(keepAlive_);
        start = true;
        // Events merged during suspension go out now, unless an earlier deliver() is still
        // pending, which will find fired_ set itself.
        if (fired_ && !inFlight_)
            submitLocked();
    }
    // Called with the mutex free, since signalEvent() and isListening() lock it and it is not
    // recursive.
    if (start)
        listen(true);
}

void Source::suspend()
{
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        stop = suspendCount_++ == 0 && !cancelled_;
    }
    if (stop)
        listen(false);
}

void Source::cancel()
{
    // Clearing keepAlive_ may drop the last other reference; this one outlives the lock below, so
    // the mutex is not destroyed while held.
    std::shared_ptr<Source> self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
    }
    // The watch goes before the cancel handler may run: that handler may
    // close the descriptor, and its number may be watched again at once.
    listen(false);
    std::lock_guard lock(mutex_);
    // Until this is set, a deliver() finishing on another thread cannot submit the cancel handler,
    // even though cancelled_ is already true.
    stopped_ = true;
    maybeCancelLocked();
}

void Source::signalEvent(unsigned long data)
{
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    // If events of 2 and 3 arrive while the handler runs, pending_ reaches 5 and a single further
    // delivery reports 5.
    pending_ += data;
    fired_ = true;
    if (suspendCount_ == 0 && !inFlight_)
        submitLocked();
}

void Source::submitLocked()
{
    inFlight_ = true;
    queue_->async([self = shared_from_this()] { self->deliver(); });
}

void Source::deliver()
{
    Block handler;
    {
        std::lock_guard lock(mutex_);
        // A delivery that finds the source suspended leaves pending_ and fired_ alone, so resume()
        // can submit the same events again.
        if (cancelled_ || suspendCount_ > 0 || !fired_) {
            inFlight_ = false;
            maybeCancelLocked();
            return;
        }
        current_ = pending_;
        pending_ = 0;
        fired_ = false;
        handler = handler_;
    }
    if (handler)
        handler();
    // Releases the copy's captures outside the lock and while inFlight_ is still true, hence
    // before the cancel handler can be queued.
    handler = nullptr;
    {
        std::lock_guard lock(mutex_);
        current_ = 0;
        inFlight_ = false;
        if (!cancelled_ && suspendCount_ == 0 && fired_)
            submitLocked();
        // Does nothing if submitLocked() has just set inFlight_ again.
        maybeCancelLocked();
    }
    handlerReturned();
}

void Source::maybeCancelLocked()
{
    if (!stopped_ || cancelDelivered_ || suspendCount_ > 0 || inFlight_)
        return;
    cancelDelivered_ = true;
    handler_ = nullptr;
    if (cancelHandler_)
        queue_->async(std::move(cancelHandler_));
    cancelHandler_ = nullptr;
    // Callers must hold their own reference, as this may release the last one the source has to
    // itself.
    keepAlive_.reset();
}

} // namespace tov::dispatch
