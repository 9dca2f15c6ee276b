// Dispatch sources: an event handler submitted to a target queue when the
// source fires, a cancel handler submitted once after cancel(). A source is
// made suspended: resume() starts it. Suspends and resumes must balance;
// resuming a running source is a programming error (reported, ignored).
// Events that arrive while the handler is queued or running, or while the
// source is suspended, are merged: data() is their sum. The cancel handler
// runs after any running event handler and only once the source is resumed.
// A started source keeps itself alive until it is cancelled.
//
// Not done here: no signal, process, vnode or custom-data sources; no
// registration handler.
#pragma once

#include "dispatch/Block.h"
#include "foundation/Object.h"

#include <memory>
#include <mutex>

namespace tov::dispatch {

class Queue;

class Source : public std::enable_shared_from_this<Source> {
public:
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;
    // Inside the event handler: the merged data of the events it handles
    // (timer: number of firings; read: bytes ready; write: 1).
    unsigned long data() const;

protected:
    explicit Source(fd::Ref<Queue> queue);
    // Subclasses report events from any thread.
    void signalEvent(unsigned long data);
    // The source started (true) or stopped (false) listening: resumed,
    // suspended, cancelled.
    virtual void listen(bool on) = 0;
    // The event handler returned (on the target queue).
    virtual void handlerReturned() {}
    bool isListening() const;

private:
    friend void shutdown();
    // Shutdown: every started source drops its handlers and lets itself go.
    static void closeAll();

    void deliver();
    void submitLocked();
    void maybeCancelLocked();

    const fd::Ref<Queue> queue_;
    mutable std::mutex mutex_;
    Block handler_;
    Block cancelHandler_;
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool stopped_ = false; // cancelled and no longer listening
    bool cancelDelivered_ = false;
    bool inFlight_ = false;
    bool fired_ = false; // an event is waiting for the handler
    unsigned long pending_ = 0;
    unsigned long current_ = 0;
    // While started and not cancelled the source owns itself.
    std::shared_ptr<Source> keepAlive_;
};

} // namespace tov::dispatch
