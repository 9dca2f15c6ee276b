// A reachability source whose flags are set by hand: the seam through which
// tests give the program a network that comes and goes.
#pragma once

#include "network/ReachabilitySource.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tov::net {

class ManualReachabilitySource : public ReachabilitySource {
public:
    enum class Watching { Possible, Impossible };

    std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) override;

    // The flags of every target that has none of its own (nothing: they
    // cannot be read). Both setters report a change on the calling thread.
    void setFlags(std::optional<ReachabilityFlags> flags);
    void setFlags(const ReachabilityTarget& target, std::optional<ReachabilityFlags> flags);
    // Impossible makes setChangeHandler refuse, as a source that cannot watch would.
    void setWatching(Watching watching);

protected:
    bool startWatching() override;
    void stopWatching() override {}

private:
    std::mutex mutex_;
    std::optional<ReachabilityFlags> flags_;
    std::vector<std::pair<ReachabilityTarget, std::optional<ReachabilityFlags>>> perTarget_;
    Watching watching_ = Watching::Possible;
};

} // namespace tov::net
