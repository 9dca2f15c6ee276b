// tov-devserver: serves the school API on loopback for the demo and the tests.
#include "devserver/DevServer.h"
#include "devserver/DevServerOptions.h"
#include "devserver/RequestLog.h"
#include "dispatch/Shutdown.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

using namespace tov::devserver;

namespace {

// Test only: the pause the options ask for before `stage`, if any.
void pauseBefore(const DevServerOptions& options, StartupStage stage)
{
    if (!options.startupPause || options.startupPause->before != stage)
        return;
    logLine("pausing " + std::to_string(options.startupPause->length.count()) + " ms before the stage " +
            std::string(startupStageName(stage)) + " (test)");
    std::this_thread::sleep_for(options.startupPause->length);
}

} // namespace

int main(int argc, char** argv)
{
    // SIGTERM and SIGINT are taken by one waiting thread, never by a handler,
    // so stopping the server runs as ordinary code.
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
    auto server = DevServer::create(*options);
    if (!server) {
        std::fprintf(stderr, "tov-devserver: %s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    pauseBefore(*options, StartupStage::Bind);
    auto port = (*server)->bind();
    if (!port) {
        std::fprintf(stderr, "tov-devserver: %s\n", port.error().localizedDescription().c_str());
        return 1;
    }
    pauseBefore(*options, StartupStage::Announce);
    std::printf("listening on %s:%d\n", options->host.c_str(), *port);
    std::fflush(stdout);
    logLine("listening on " + options->host + ":" + std::to_string(*port) + (options->testMode ? " (test mode)" : ""));

    pauseBefore(*options, StartupStage::Serve);
    DevServer& running = **server;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        running.stop();
    });
    bool served = running.run();
    if (!served) {
        // Wake the waiter, whose signals are blocked and so only queue up.
        kill(getpid(), SIGTERM);
    }
    waiter.join();
    logLine(served ? "stopped" : "serving failed");
    tov::dispatch::shutdown();
    return served ? 0 : 1;
}
