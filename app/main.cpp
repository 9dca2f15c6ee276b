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
#include "DemoSignIn.h"
#include "SampleScreen.h"

#include "core/TovAppDelegate.h"
#include "core/TovStandIns.h"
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
    std::fprintf(stderr, "usage: tov [--sample] [--set key=value]... [--report-frames]\n"
                         "       tov [--sample] [--set key=value]... --headless --script FILE [--out DIR]\n");
    return 2;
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

int runWindow(bool reportFrames, bool sample)
{
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    ui::SdlWindow::Options options;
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
    std::filesystem::path out = ".";
    auto rest = tov::fd::Settings::shared().applyArguments(argc, argv);
    if (!rest) {
        std::fprintf(stderr, "tov: %s\n", rest.error().localizedDescription().c_str());
        return usage();
    }
    for (std::size_t i = 1; i < rest->size(); ++i) {
        const std::string& arg = (*rest)[i];
        if (arg == "--sample")
            sample = true;
        else if (arg == "--demo-sign-in" && i + 2 < rest->size()) {
            signIn = {(*rest)[i + 1], (*rest)[i + 2]};
            i += 2;
        } else if (arg == "--headless")
            headless = true;
        else if (arg == "--report-frames")
            reportFrames = true;
        else if (arg == "--script" && i + 1 < rest->size())
            script = (*rest)[++i];
        else if (arg == "--out" && i + 1 < rest->size())
            out = (*rest)[++i];
        else
            return usage();
    }
    if (headless ? !script : script.has_value())
        return usage();
    // Every overlay the core shows is drawn, and a proxy's or server's
    // request for credentials is asked of the user rather than failing silently.
    tov::HUDOverlays::install();
    tov::StreamAuthenticationDialogView::install();
    if (signIn && !tov::app::demoSignIn(signIn->first, signIn->second))
        return 1;
    const int status = headless ? runHeadless(*script, out, sample, reportFrames) : runWindow(reportFrames, sample);
    // The screens are gone; the dispatch layer ends before static objects do.
    tov::dispatch::shutdown();
    return status;
}
