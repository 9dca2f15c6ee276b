// Lets callbacks run one at a time until it is closed, and lets the closer
// wait out a callback running on another thread: once close() returns no
// callback runs (one on the closing thread itself is the caller's own and
// goes on). A callback may run another inside it on the same thread.
//
// Nothing is held while a callback runs, so a callback may take locks that
// a closer holds; what it must not do is wait for the closing thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tov::net {

class EventGate {
public:
    // Runs `callback` unless the gate is closed; false when it did not run.
    template <typename Callback> bool run(Callback&& callback)
    {
        if (!enter())
            return false;
        struct Leave {
            EventGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        callback();
        return true;
    }
    void close();
    bool isClosed() const;

private:
    bool enter();
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    std::thread::id owner_;
    int depth_ = 0;
};

} // namespace tov::net
