// The network thread: takes new and aborted transfers, drives curl, and
// completes transfers as curl finishes them.
#include "network/TransferLoop.h"

#include "dispatch/Clock.h"
#include "dispatch/Immortal.h"
#include "dispatch/Queue.h"
#include "dispatch/SignalStack.h"
#include "network/Transfer.h"

#include <curl/curl.h>
#include <pthread.h>

#include <future>

namespace tov::net::detail {

namespace {

// Poll timeout when curl wants nothing sooner; wake-ups end it early.
constexpr int kPollMilliseconds = 1000;

} // namespace

TransferLoop& TransferLoop::shared()
{
    static dispatch::detail::Immortal<TransferLoop> loop;
    return loop.get();
}

TransferLoop::TransferLoop()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "tov.network");
    thread_.detach();
}

void TransferLoop::start(const std::shared_ptr<Transfer>& transfer)
{
    transfer->noteActivity();
    post({Kind::Start, transfer, URLErrorCode::Unknown, nullptr});
    const double timeout = transfer->request().timeoutInterval();
    if (timeout > 0 && timeout < dispatch::kForever)
        watchTimeout(transfer, timeout);
}

void TransferLoop::abort(const std::shared_ptr<Transfer>& transfer, URLErrorCode code)
{
    post({Kind::Abort, transfer, code, nullptr});
}

void TransferLoop::closeIdleConnections()
{
    std::promise<void> closed;
    post({Kind::CloseIdle, nullptr, URLErrorCode::Unknown, [&closed] { closed.set_value(); }});
    closed.get_future().wait();
}

void TransferLoop::post(Command command)
{
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
    curl_multi_wakeup(multi_);
}

// The time-out runs on the program clock, so a test's virtual clock drives it;
// it fires when the transfer has been idle for the whole interval.
void TransferLoop::watchTimeout(const std::shared_ptr<Transfer>& transfer, double delay)
{
    std::weak_ptr<Transfer> weak = transfer;
    dispatch::Queue::global()->after(delay, [this, weak] {
        auto t = weak.lock();
        if (!t || t->isFinished())
            return;
        const double timeout = t->request().timeoutInterval();
        const double idle = dispatch::Clock::now() - t->lastActivity();
        if (idle >= timeout) {
            abort(t, URLErrorCode::TimedOut);
            return;
        }
        watchTimeout(t, timeout - idle);
    });
}

void TransferLoop::run()
{
    dispatch::detail::SignalStack signalStack;
    for (;;) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        for (Command& command : commands)
            handle(command);
        int running = 0;
        curl_multi_perform(multi_, &running);
        collectFinished();
        curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

void TransferLoop::handle(Command& command)
{
    const std::shared_ptr<Transfer>& transfer = command.transfer;
    if (command.kind == Kind::CloseIdle) {
        // The connection cache belongs to the multi handle: a new handle starts without one.
        if (active_.empty()) {
            std::lock_guard lock(mutex_);
            curl_multi_cleanup(multi_);
            multi_ = curl_multi_init();
        }
        command.done();
        return;
    }
    if (command.kind == Kind::Abort) {
        CURL* easy = transfer->handle();
        if (transfer->isFinished() || !easy || active_.count(easy) == 0)
            return;
        curl_multi_remove_handle(multi_, easy);
        active_.erase(easy);
        transfer->fail(urlError(command.code, transfer->request().url()));
        return;
    }
    if (transfer->isFinished())
        return; // aborted before it started
    auto easy = transfer->prepare();
    if (!easy) {
        transfer->fail(easy.error());
        return;
    }
    if (curl_multi_add_handle(multi_, easy.value()) != CURLM_OK) {
        transfer->fail(urlError(URLErrorCode::Unknown, transfer->request().url(), "cannot start the transfer"));
        return;
    }
    active_.emplace(easy.value(), transfer);
}

void TransferLoop::collectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        auto it = active_.find(easy);
        curl_multi_remove_handle(multi_, easy);
        if (it == active_.end())
            continue;
        std::shared_ptr<Transfer> transfer = std::move(it->second);
        active_.erase(it);
        transfer->finish(result);
    }
}

} // namespace tov::net::detail
