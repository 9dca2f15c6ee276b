// Internal: URL loads on the network thread. Each load runs as an HTTP read
// stream on the thread's run loop; the stream that last kept a connection
// for an origin is held here so that the next load there can take it.
#pragma once

#include "foundation/Object.h"
#include "network/URLError.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace tov::net {

class HTTPReadStream;

namespace detail {

class Transfer;

class TransferLoop {
public:
    // The process's loop, started on first use and never torn down.
    static TransferLoop& shared();

    // Any thread. Starting also arms the transfer's idle time-out.
    void start(const std::shared_ptr<Transfer>& transfer);
    // Ends a transfer that has not completed with an error of that code.
    void abort(const std::shared_ptr<Transfer>& transfer, URLErrorCode code);
    // Closes the connections kept for reuse; returns once the network thread has done so.
    void closeIdleConnections();

    // Network thread: holds the ended stream whose connection may be taken
    // by the next load with the same key (the one held before lets its go).
    void keep(const std::string& key, fd::Ref<HTTPReadStream> stream);

private:
    std::unordered_map<std::string, fd::Ref<HTTPReadStream>> kept_; // network thread only
};

} // namespace detail
} // namespace tov::net
