// The reachability service: answers the flags of a target now, and calls a
// watcher on its run loop whenever the flags of its target change. Answers
// come from a ReachabilitySource: the machine's routing state by default, or
// one a test installs with setSource().
//
// A watch reports only changes: the flags read when it was made are the first
// ones it compares with; flags that cannot be read compare as 0.
//
// Not done here: no per-interface or per-address-family choice of target, no
// reports of flags that stayed the same.
#pragma once

#include "foundation/Object.h"
#include "network/ReachabilitySource.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class RunLoop;
}

namespace tov::net {

class ReachabilityService;

class ReachabilityWatch : public fd::Object {
public:
    using Callback = std::function<void(ReachabilityFlags)>;

    // Made by ReachabilityService::watch.
    ReachabilityWatch(ReachabilityTarget target, fd::Ref<dispatch::RunLoop> loop, std::string mode,
                      Callback callback, fd::Weak<ReachabilityService> service);
    ~ReachabilityWatch() override;

    const ReachabilityTarget& target() const { return target_; }
    // No call starts after cancel() returns on the watch's own loop.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class ReachabilityService;

    const ReachabilityTarget target_;
    const fd::Ref<dispatch::RunLoop> loop_;
    const std::string mode_;
    const Callback callback_;
    const fd::Weak<ReachabilityService> service_;
    std::atomic<bool> cancelled_{false};
    ReachabilityFlags last_ = 0; // guarded by the service's evaluation lock
};

class ReachabilityService : public fd::Object {
public:
    // The process's service, over the routing state (NetlinkReachabilitySource).
    static fd::Ref<ReachabilityService> shared();

    explicit ReachabilityService(fd::Ref<ReachabilitySource> source);
    ~ReachabilityService() override;

    // Replaces the source and answers the previous one; open watches move to
    // the new source and report at once where their flags differ.
    fd::Ref<ReachabilitySource> setSource(fd::Ref<ReachabilitySource> source);
    fd::Ref<ReachabilitySource> source() const;

    // The flags now; nothing when they cannot be read. Any thread.
    std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) const;

    // Calls `callback` with the new flags, on `loop` while it runs in `mode`,
    // whenever the target's flags change, until the watch is cancelled or
    // dropped. Null when the source cannot report changes.
    fd::Ref<ReachabilityWatch> watch(const ReachabilityTarget& target, const fd::Ref<dispatch::RunLoop>& loop,
                                     std::string_view mode, ReachabilityWatch::Callback callback);

private:
    friend class ReachabilityWatch;

    std::function<void()> changeHandler();
    void remove(const ReachabilityWatch* watch);
    void reevaluate();

    mutable std::mutex mutex_; // source_ and watches_
    std::mutex evaluation_;    // one comparison of every watch at a time
    fd::Ref<ReachabilitySource> source_;
    std::vector<fd::Weak<ReachabilityWatch>> watches_;
};

} // namespace tov::net
