// Start-up: from the moment the tov process is started to its first
// composited frame, which shows the tab bar of the signed-in demo parent,
// headless and in the SDL window on an Xvfb display; and the peak resident
// memory of the process up to just after that frame. Beside it, the same
// process start of `tov --sample` (the view layer's one sample screen), so
// the ratio tells what the application's start-up adds to the bare program.
//
// The devserver with its demo school runs on a free loopback port; the demo
// parent is signed in once, so each measured launch restores the session.
// The launch's 2 s hold is set to 0 here: it is a fixed wait, not work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBin = TOV_BINARY_DIR;

// A started program with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads until a line starts with `prefix`; the line, or nothing at the end or after 30 s.
std::optional<std::string> readUntil(const Child& child, const std::string& prefix)
{
    std::string buffer;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.starts_with(prefix))
                return line;
        }
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(child.out, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Ends the child (SIGTERM when it still runs); its peak resident memory in MiB.
double finish(Child& child, bool terminate)
{
    if (terminate)
        kill(child.pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    close(child.out);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Environment {
    fs::path dir;
    Child server;
    std::string base;
    std::optional<std::string> display;
    Child xvfb;

    Environment()
    {
        char tmpl[] = "/tmp/tov-startup-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        server = spawn({kBin + "/tools/devserver/tov-devserver", "--port", "0", "--db", (dir / "dev.sqlite").string()}, {});
        const auto listening = readUntil(server, "listening on ");
        if (!listening)
            throw std::runtime_error("the devserver did not start");
        base = "http://" + listening->substr(13);
        std::ofstream(dir / "empty.scenario") << "\n";
        // Signs the demo parent in once; later launches restore the session.
        Child signIn = spawn(tov({"--demo-sign-in", "13900000001", "123456", "--headless", "--script",
                                  (dir / "empty.scenario").string()}),
                             environment(std::nullopt));
        finish(signIn, false);
        startXvfb();
    }

    ~Environment()
    {
        finish(server, true);
        if (display)
            finish(xvfb, true);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void startXvfb()
    {
        for (int n = 150; n < 400; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            xvfb = spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "640x1136x24", "-nolisten", "tcp"}, {});
            for (int i = 0; i < 250 && !fs::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (fs::exists(socket)) {
                display = ":" + std::to_string(n);
                return;
            }
            finish(xvfb, true);
        }
    }

    std::vector<std::string> tov(std::vector<std::string> args) const
    {
        std::vector<std::string> all{kBin + "/app/tov",
                                     "--set", "api.url=" + base + "/api.ashx",
                                     "--set", "push.channel.restBase=" + base,
                                     "--set", "push.channel.statisticsUrl=" + base + "/pushlog",
                                     "--set", "analytics.url=" + base,
                                     "--set", "analytics.registrationUrl=" + base,
                                     "--set", "launch.holdMilliseconds=0"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::vector<std::string> environment(const std::optional<std::string>& onDisplay) const
    {
        std::vector<std::string> env{"TOV_HOME=" + (dir / "home").string(), "SDL_AUDIODRIVER=dummy"};
        if (onDisplay)
            env.push_back("DISPLAY=" + *onDisplay);
        return env;
    }
};

Environment& shared()
{
    static Environment environment;
    return environment;
}

void measure(benchmark::State& state, bool window, bool sample)
{
    Environment& e = shared();
    if (window && !e.display) {
        state.SkipWithError("no Xvfb display");
        return;
    }
    std::vector<std::string> args;
    if (sample)
        args.push_back("--sample");
    args.push_back("--report-frames");
    if (!window) {
        args.push_back("--headless");
        args.push_back("--script");
        args.push_back((e.dir / "empty.scenario").string());
    }
    double rss = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Child child = spawn(e.tov(args), e.environment(window ? e.display : std::nullopt));
        const bool framed = readUntil(child, "frame ").has_value();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rss = finish(child, window);
        if (!framed) {
            state.SkipWithError("no frame reported");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_rss_MiB"] = rss;
}

void BM_TabBarFirstFrameHeadless(benchmark::State& state) { measure(state, false, false); }
void BM_TabBarFirstFrameWindow(benchmark::State& state) { measure(state, true, false); }
void BM_SampleScreenFirstFrameHeadless(benchmark::State& state) { measure(state, false, true); }
void BM_SampleScreenFirstFrameWindow(benchmark::State& state) { measure(state, true, true); }

BENCHMARK(BM_TabBarFirstFrameHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SampleScreenFirstFrameHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_TabBarFirstFrameWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SampleScreenFirstFrameWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
