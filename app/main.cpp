// The tov program: the window, or a scenario file run without one.
//
//     tov                                  the window (SDL2)
//     tov --headless --script FILE [--out DIR]
//                                          runs the scenario on a virtual clock;
//                                          PNGs go to DIR (default: the working folder)
//     tov --report-frames                  the window, printing "frame N text" after
//                                          each frame (N counts frames; text is the
//                                          first responder's text); headless, the
//                                          launch's frame is reported)
//     tov --sample ...                     the view layer's sample screen in place of
//                                          the application
//     tov --set key=value ...              a setting for this run (api.url, ...)
//     tov --demo-sign-in NAME PASSWORD ... signs the account in at the welcome
//                                          screen, typing into the login form; a
//                                          refused sign-in ends the program (status 1)
//     tov --set tls.trustedCertificates=FILE ...
//                                          also trusts the authorities of a PEM file
//                                          (a private chat server's own certificate)
//     tov --scale S ...                    pixels per point (the setting window.scale);
//                                          by default the window picks 2, 1.5 or 1 to
//                                          fit the display
//     tov --set window.position=X,Y ...    the window's top left, in points (0,0 by default)
//     tov --set log.console=LEVEL ...      what the terminal shows: error, warning (the
//                                          default), info or debug; the log file
//                                          (log.file, "tov.log" in the caches folder)
//                                          takes what log.level names (info)
#include "DemoSignIn.h"
#include "LaunchScreen.h"
#include "OneRunPerHome.h"
#include "OutOfDescriptors.h"
#include "SampleScreen.h"

#include "startup/TovAppDelegate.h"
#include "startup/LocalPushService.h"
#include "startup/ProgramParts.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "network/TrustStore.h"

#include "dispatch/Clock.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Timer.h"
#include "ui/HUDOverlays.h"
#include "ui/StreamAuthenticationDialogView.h"
#include "uikit/Display.h"
#include "uikit/TerminationSignals.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"
#include "uikit/sdl/DisplayWait.h"
#include "uikit/sdl/SdlWindow.h"
#include "uikit/testing/ScenarioRunner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace tov;

// A PEM file of authorities trusted beside the system's.
constexpr const char* kTrustedCertificatesSetting = "tls.trustedCertificates";

int usage()
{
    std::fprintf(stderr,
                 "usage: tov [--sample] [--set key=value]... [--demo-sign-in NAME PASSWORD] [--scale S] [--report-frames]\n"
                 "       tov [--sample] [--set key=value]... [--demo-sign-in NAME PASSWORD] [--scale S] [--report-frames]\n"
                 "           --headless --script FILE [--out DIR]\n");
    return 2;
}

int badArgument(const std::string& what)
{
    std::fprintf(stderr, "tov: %s\n", what.c_str());
    return usage();
}

// A scale of 0.5 to 4 pixels per point, or nothing.
std::optional<double> parseScale(const std::string& text)
{
    char* end = nullptr;
    const double scale = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(scale >= 0.5 && scale <= 4))
        return std::nullopt;
    return scale;
}

// The application's delegate with the program's parts, launched; or the sample screen.
fd::Ref<fd::Object> start(ui::UIApplication& app, bool sample)
{
    if (sample) {
        app.launch();
        return app::makeSampleScreen();
    }
    TovAppParts parts = programAppParts();
    parts.launchBlockSeconds = static_cast<double>(fd::Settings::shared().integer("launch.holdMilliseconds", 2000)) / 1000;
    auto delegate = std::make_shared<TovAppDelegate>(std::move(parts));
    app.setDelegate(delegate);
    app.launch(LocalPushService::launchOptions());
    return delegate;
}

std::string responderText()
{
    auto* view = dynamic_cast<ui::UIView*>(ui::UIApplication::sharedApplication().firstResponder());
    std::string text = view ? view->displayedText() : "";
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

using SignIn = std::optional<app::DemoSignIn>;

int signInFailed(const app::DemoSignIn& signIn)
{
    std::fprintf(stderr, "tov: %s\n", signIn.failure().c_str());
    return 1;
}

// Said on standard output, for whoever waits on it.
bool signedIn(const app::DemoSignIn& signIn)
{
    std::printf("tov: %s signed in\n", signIn.loginName().c_str());
    std::fflush(stdout);
    return true;
}

// Steps the sign-in on the virtual clock; its replies come from the network
// in real time, so the clock moves a little at a time, bounded in real time.
bool signInHeadless(app::DemoSignIn& signIn, ui::testing::UIDriver& driver)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        // Ended by a signal meanwhile: the caller ends the run.
        if (ui::UIApplication::sharedApplication().isTerminated())
            return false;
        switch (signIn.step()) {
        case app::DemoSignIn::State::SignedIn: return signedIn(signIn);
        case app::DemoSignIn::State::Failed: return false;
        case app::DemoSignIn::State::Running: break;
        }
        driver.advance(0.02);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "tov: the demo sign-in did not end in time\n");
    return false;
}

int runHeadless(const std::filesystem::path& script, const std::filesystem::path& out, bool sample, bool reportFrames,
                SignIn& signIn)
{
    // Sounds go nowhere without a window.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    dispatch::VirtualClock clock;
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    const auto started = start(app, sample);
    ui::testing::UIDriver driver(&clock);
    driver.drain();
    if (signIn && !signInHeadless(*signIn, driver)) {
        if (app.isTerminated())
            return 0;
        return signIn->failure().empty() ? 1 : signInFailed(*signIn);
    }
    if (reportFrames) {
        std::printf("frame 1 %s\n", responderText().c_str());
        std::fflush(stdout);
    }
    ui::testing::ScenarioRunner runner(driver, std::cout, out);
    auto ran = runner.runFile(script);
    if (!ran) {
        std::fprintf(stderr, "tov: %s: %s\n", script.c_str(), ran.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
}

// "X,Y" in points, or nothing.
std::optional<ui::Point> parsePosition(const std::string& text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    const std::string xText = text.substr(0, comma), yText = text.substr(comma + 1);
    char* xEnd = nullptr;
    char* yEnd = nullptr;
    const double x = std::strtod(xText.c_str(), &xEnd), y = std::strtod(yText.c_str(), &yEnd);
    if (xText.empty() || yText.empty() || *xEnd != '\0' || *yEnd != '\0' || !(x >= 0 && x <= 100000) ||
        !(y >= 0 && y <= 100000))
        return std::nullopt;
    return ui::Point{x, y};
}

int runWindow(bool reportFrames, bool sample, std::optional<double> scale, ui::Point position, SignIn& signIn)
{
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    ui::SdlWindow::Options options;
    options.scale = scale;
    options.position = position;
    if (reportFrames) {
        options.onPresent = [](std::uint64_t frame) {
            std::printf("frame %llu %s\n", static_cast<unsigned long long>(frame), responderText().c_str());
            std::fflush(stdout);
        };
    }
    auto window = ui::SdlWindow::open(std::move(options));
    if (!window) {
        // Asked to end before there was a window: the end the signal asks for.
        if (window.error().domain() == ui::kWindowErrorDomain &&
            window.error().code() == ui::kDisplayWaitEndedErrorCode) {
            fd::log("signals: a termination signal came while waiting for the display; ending");
            return 0;
        }
        // The display's session ended before the window showed: the same end as once it shows.
        if (window.error().domain() == ui::kWindowErrorDomain && window.error().code() == ui::kDisplayLostErrorCode) {
            fd::logWarning("window: %s; ending", window.error().localizedDescription().c_str());
            return 0;
        }
        std::fprintf(stderr, "tov: %s\n", window.error().localizedDescription().c_str());
        return 1;
    }
    // The launch picture from the first frame, as the phone shows it over the start-up hold.
    const fd::Ref<ui::UIWindow> launchScreen = sample ? nullptr : app::showLaunchScreen();
    const auto started = start(app, sample);
    if (launchScreen)
        launchScreen->setHidden(true);
    int status = 0;
    fd::Ref<dispatch::Timer> signInSteps;
    if (signIn) {
        signInSteps = dispatch::Timer::scheduled(0.05, dispatch::Repeats::Yes, [&](dispatch::Timer& timer) {
            const app::DemoSignIn::State state = signIn->step();
            if (state == app::DemoSignIn::State::Running)
                return;
            timer.invalidate();
            if (state == app::DemoSignIn::State::SignedIn)
                signedIn(*signIn);
            if (state == app::DemoSignIn::State::Failed) {
                status = signInFailed(*signIn);
                app.terminate();
            }
        });
    }
    app.run();
    if (signInSteps)
        signInSteps->invalidate();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader of standard error that went away ends nothing: the first
    // line written after it would.
    tov::ui::ignoreBrokenPipes();
    if (!tov::app::descriptorLimitSuffices())
        return 1;
    bool headless = false, reportFrames = false, sample = false;
    std::optional<std::pair<std::string, std::string>> signIn;
    std::optional<std::filesystem::path> script;
    std::optional<std::string> scaleText;
    std::filesystem::path out = ".";
    auto rest = tov::fd::Settings::shared().applyArguments(argc, argv);
    if (!rest)
        return badArgument(rest.error().localizedDescription());
    for (std::size_t i = 1; i < rest->size(); ++i) {
        const std::string& arg = (*rest)[i];
        const std::size_t values = arg == "--demo-sign-in" ? 2 : arg == "--script" || arg == "--out" || arg == "--scale";
        if (i + values >= rest->size())
            return badArgument(arg + " needs " + (values == 2 ? "a name and a password" : "a value"));
        if (arg == "--sample")
            sample = true;
        else if (arg == "--demo-sign-in")
            signIn = {(*rest)[i + 1], (*rest)[i + 2]};
        else if (arg == "--headless")
            headless = true;
        else if (arg == "--report-frames")
            reportFrames = true;
        else if (arg == "--script")
            script = (*rest)[i + 1];
        else if (arg == "--out")
            out = (*rest)[i + 1];
        else if (arg == "--scale")
            scaleText = (*rest)[i + 1];
        else
            return badArgument("unknown argument \"" + arg + "\"");
        i += values;
    }
    if (headless && !script)
        return badArgument("--headless needs --script FILE");
    if (!headless && script)
        return badArgument("--script runs only with --headless");
    std::optional<double> scale;
    if (!scaleText) {
        const std::string setting = tov::fd::Settings::shared().string("window.scale");
        if (!setting.empty())
            scaleText = setting;
    }
    if (scaleText) {
        scale = parseScale(*scaleText);
        if (!scale)
            return badArgument("the scale \"" + *scaleText + "\" is not a number from 0.5 to 4");
    }
    // Before anything of the home is opened: a start refused for a running
    // one leaves that run's log as it was. The sample screen keeps nothing of the home.
    if (!sample && !tov::app::holdTheHome())
        return 1;
    // The terminal is the user's: warnings and errors; the rest goes to the log file.
    auto logOutputs = tov::fd::programLogOutputs();
    if (!logOutputs)
        return badArgument(logOutputs.error().localizedDescription());
    if (auto set = tov::fd::setLogOutputs(*logOutputs); !set) {
        // A home the user cannot write into still shows its screens, and says
        // there what it could not save.
        std::fprintf(stderr, "tov: %s; the log goes to the terminal only\n",
                     set.error().localizedDescription().c_str());
        logOutputs->file.reset();
        if (auto bare = tov::fd::setLogOutputs(*logOutputs); !bare) {
            std::fprintf(stderr, "tov: %s\n", bare.error().localizedDescription().c_str());
            return 1;
        }
    }
    tov::ui::Point position;
    if (const std::string text = tov::fd::Settings::shared().string("window.position"); !text.empty()) {
        const auto parsed = parsePosition(text);
        if (!parsed)
            return badArgument("the window position \"" + text + "\" is not X,Y in points");
        position = *parsed;
    }
    const std::string trusted = tov::fd::Settings::shared().string(kTrustedCertificatesSetting);
    if (!trusted.empty()) {
        if (auto added = tov::net::TrustStore::addCertificates(trusted); !added) {
            std::fprintf(stderr, "tov: the setting %s: %s\n", kTrustedCertificatesSetting,
                         added.error().localizedDescription().c_str());
            return 1;
        }
    }
    // The headless screen has no display to fit: it takes the scale as given.
    if (headless && scale)
        tov::ui::Display::shared().setScale(*scale);
    // Every overlay the core shows is drawn, and a proxy's or server's
    // request for credentials is asked of the user rather than failing silently.
    tov::HUDOverlays::install();
    tov::StreamAuthenticationDialogView::install();
    // A termination signal ends the program as closing the window does.
    tov::ui::terminateOnSignals();
    if (!tov::app::startHasDescriptors())
        return 1;
    std::optional<tov::app::DemoSignIn> steps;
    // The sample screen has no welcome screen to sign in at.
    if (signIn && !sample)
        steps.emplace(signIn->first, signIn->second);
    const int status =
        headless ? runHeadless(*script, out, sample, reportFrames, steps) : runWindow(reportFrames, sample, scale, position, steps);
    // The screens are gone; the singletons that own threads, sockets or queues
    // let go of them, then the dispatch layer ends, all before static objects do.
    tov::dispatch::shutdown();
    return tov::app::exitStatus(status);
}
