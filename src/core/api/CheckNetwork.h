// A one-shot reachability probe of the network (NetworkUtil's probe host).
#pragma once

namespace tov {

class CheckNetwork {
public:
    CheckNetwork() = delete;

    // Reads the probe host's status now: true when it can be reached.
    static bool isExistenceNetwork();
};

} // namespace tov
