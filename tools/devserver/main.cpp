// tov-devserver: serves the school API on loopback for the demo and the tests.
#include "devserver/DevServer.h"
#include "devserver/DevServerOptions.h"
#include "devserver/RequestLog.h"
#include "dispatch/Shutdown.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace tov::devserver;

namespace {

// A stop that SIGTERM or SIGINT asked for, whatever stage the start-up is
// in: the stages not begun yet are skipped, a pause ends, and the server,
// once there is one, is stopped (before it serves too: it then never does).
class StopRequest {
public:
    void request()
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
        if (server_)
            server_->stop();
        changed_.notify_all();
    }

    bool requested()
    {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // From now on (until nullptr) a stop reaches `server`; one that came
    // before reaches it at once.
    void attach(DevServer* server)
    {
        std::lock_guard lock(mutex_);
        server_ = server;
        if (server_ && requested_)
            server_->stop();
    }

    // Waits `length`, less when a stop comes first; whether none came.
    bool pause(std::chrono::milliseconds length)
    {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, length, [this] { return requested_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    DevServer* server_ = nullptr;
};

// Whether the start-up goes on to `stage`: no stop came, also during the
// test-only pause the options may ask for before it.
bool goOnTo(StartupStage stage, const DevServerOptions& options, StopRequest& stop)
{
    if (options.startupPause && options.startupPause->before == stage) {
        logLine("pausing " + std::to_string(options.startupPause->length.count()) + " ms before the stage " +
                std::string(startupStageName(stage)) + " (test)");
        if (!stop.pause(options.startupPause->length))
            return false;
    }
    return !stop.requested();
}

// Starts up stage by stage, then serves; a stop at any stage ends it there
// as a stop while serving does. The process's exit status.
int startAndServe(const DevServerOptions& options, StopRequest& stop)
{
    auto stopped = [] {
        logLine("stopped");
        return 0;
    };
    if (stop.requested())
        return stopped();
    // Opening and seeding the database are not broken off: a stop during them
    // ends the start-up once they are done.
    auto server = DevServer::create(options);
    if (!server) {
        std::fprintf(stderr, "tov-devserver: %s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    DevServer& running = **server;
    stop.attach(&running);
    struct Detach {
        StopRequest& stop;
        ~Detach() { stop.attach(nullptr); }
    } detach{stop};

    if (!goOnTo(StartupStage::Bind, options, stop))
        return stopped();
    auto port = running.bind();
    if (!port) {
        std::fprintf(stderr, "tov-devserver: %s\n", port.error().localizedDescription().c_str());
        return 1;
    }
    if (!goOnTo(StartupStage::Announce, options, stop))
        return stopped();
    std::printf("listening on %s:%d\n", options.host.c_str(), *port);
    std::fflush(stdout);
    logLine("listening on " + options.host + ":" + std::to_string(*port) + (options.testMode ? " (test mode)" : ""));
    if (!goOnTo(StartupStage::Serve, options, stop))
        return stopped();
    if (!running.run()) {
        logLine("serving failed");
        return 1;
    }
    return stopped();
}

} // namespace

int main(int argc, char** argv)
{
    // SIGTERM and SIGINT are taken by one waiting thread, never by a handler,
    // so stopping the server runs as ordinary code. Blocked first thing, one
    // that comes early waits for that thread, which is there before the
    // start-up begins.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parseOptions(args, [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!options) {
        std::fprintf(stderr, "tov-devserver: %s\n%s", options.error().localizedDescription().c_str(),
                     usageText().c_str());
        return 2;
    }
    if (options->showHelp) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    StopRequest stop;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stop.request();
    });
    int status = startAndServe(*options, stop);
    // Wakes the waiter if no signal has: its signals are blocked and so only
    // queue up (one more, after a signal that came, is left pending).
    kill(getpid(), SIGTERM);
    waiter.join();
    tov::dispatch::shutdown();
    return status;
}
