// Internal: the network thread. One curl multi handle serves every load; the
// thread waits in curl_multi_poll and is woken for new work.
#pragma once

#include "foundation/Error.h"
#include "network/URLError.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

typedef void CURLM;
typedef void CURL;

namespace tov::net::detail {

class Transfer;

class TransferLoop {
public:
    // The process's loop, started on first use and never torn down.
    static TransferLoop& shared();

    TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Any thread. Starting also arms the transfer's idle time-out.
    void start(const std::shared_ptr<Transfer>& transfer);
    // Ends a transfer that has not completed with an error of that code.
    void abort(const std::shared_ptr<Transfer>& transfer, URLErrorCode code);
    // Closes the connections kept for reuse when no transfer runs; returns
    // once the network thread has done so.
    void closeIdleConnections();

private:
    enum class Kind { Start, Abort, CloseIdle };
    struct Command {
        Kind kind = Kind::Start;
        std::shared_ptr<Transfer> transfer;
        URLErrorCode code = URLErrorCode::Unknown;
        std::function<void()> done;
    };

    void post(Command command);
    void run();
    void handle(Command& command);
    void collectFinished();
    void watchTimeout(const std::shared_ptr<Transfer>& transfer, double delay);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<Command> commands_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_; // network thread only
    std::thread thread_;
};

} // namespace tov::net::detail
