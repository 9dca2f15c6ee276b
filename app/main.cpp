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
//     tov --demo-sign-in NAME PASSWORD ... signs the account in before the launch
//                                          (demo infrastructure until the login
//                                          screen lands)
//     tov --scale S ...                    pixels per point (the setting window.scale);
//                                          by default the window picks 2, 1.5 or 1 to
//                                          fit the display
#include "DemoSignIn.h"
#include "SampleScreen.h"

#include "startup/TovAppDelegate.h"
#include "startup/TovStandIns.h"
#include "foundation/Settings.h"

#include "dispatch/Clock.h"
#include "dispatch/Shutdown.h"
#include "ui/HUDOverlays.h"
#include "ui/StreamAuthenticationDialogView.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"
#include "uikit/sdl/SdlWindow.h"
#include "uikit/testing/ScenarioRunner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace tov;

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

// The application's delegate with the parts that have landed and stand-ins
// for the rest, launched; or the sample screen.
fd::Ref<fd::Object> start(ui::UIApplication& app, bool sample)
{
    if (sample) {
        app.launch();
        return app::makeSampleScreen();
    }
    TovAppParts parts = standInAppParts();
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

int runHeadless(const std::filesystem::path& script, const std::filesystem::path& out, bool sample, bool reportFrames)
{
    // Sounds go nowhere without a window.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    dispatch::VirtualClock clock;
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    const auto started = start(app, sample);
    ui::testing::UIDriver driver(&clock);
    driver.drain();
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

int runWindow(bool reportFrames, bool sample, std::optional<double> scale)
{
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    ui::SdlWindow::Options options;
    options.scale = scale;
    if (reportFrames) {
        options.onPresent = [](std::uint64_t frame) {
            std::printf("frame %llu %s\n", static_cast<unsigned long long>(frame), responderText().c_str());
            std::fflush(stdout);
        };
    }
    auto window = ui::SdlWindow::open(std::move(options));
    if (!window) {
        std::fprintf(stderr, "tov: %s\n", window.error().localizedDescription().c_str());
        return 1;
    }
    const auto started = start(app, sample);
    app.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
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
    // The headless screen has no display to fit: it takes the scale as given.
    if (headless && scale)
        tov::ui::Display::shared().setScale(*scale);
    // Every overlay the core shows is drawn, and a proxy's or server's
    // request for credentials is asked of the user rather than failing silently.
    tov::HUDOverlays::install();
    tov::StreamAuthenticationDialogView::install();
    int status = 1;
    if (!signIn || tov::app::demoSignIn(signIn->first, signIn->second))
        status = headless ? runHeadless(*script, out, sample, reportFrames) : runWindow(reportFrames, sample, scale);
    // The screens are gone; the singletons that own threads, sockets or queues
    // let go of them, then the dispatch layer ends, all before static objects do.
    tov::dispatch::shutdown();
    return status;
}
