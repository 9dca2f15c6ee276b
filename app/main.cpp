// The tov program: the window, or a scenario file run without one.
//
//     tov                                  the window (SDL2)
//     tov --headless --script FILE [--out DIR]
//                                          runs the scenario on a virtual clock;
//                                          PNGs go to DIR (default: the working folder)
//     tov --report-frames                  the window, printing "frame N text" after
//                                          each frame (N counts frames; text is the
//                                          first responder's text)
#include "SampleScreen.h"

#include "dispatch/Clock.h"
#include "dispatch/Shutdown.h"
#include "ui/HUDOverlays.h"
#include "uikit/Display.h"
#include "uikit/UIApplication.h"
#include "uikit/sdl/SdlWindow.h"
#include "uikit/testing/ScenarioRunner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace tov;

int usage()
{
    std::fprintf(stderr, "usage: tov [--report-frames]\n       tov --headless --script FILE [--out DIR]\n");
    return 2;
}

int runHeadless(const std::filesystem::path& script, const std::filesystem::path& out)
{
    dispatch::VirtualClock clock;
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    app.launch();
    const auto window = app::makeSampleScreen();
    ui::testing::UIDriver driver(&clock);
    driver.drain();
    ui::testing::ScenarioRunner runner(driver, std::cout, out);
    auto ran = runner.runFile(script);
    if (!ran) {
        std::fprintf(stderr, "tov: %s: %s\n", script.c_str(), ran.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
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

int runWindow(bool reportFrames)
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
    app.launch();
    const auto screen = app::makeSampleScreen();
    app.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool headless = false, reportFrames = false;
    std::optional<std::filesystem::path> script;
    std::filesystem::path out = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless")
            headless = true;
        else if (arg == "--report-frames")
            reportFrames = true;
        else if (arg == "--script" && i + 1 < argc)
            script = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else
            return usage();
    }
    if (headless ? !script : script.has_value())
        return usage();
    // Every overlay the core shows is drawn.
    tov::HUDOverlays::install();
    const int status = headless ? runHeadless(*script, out) : runWindow(reportFrames);
    // The screens are gone; the dispatch layer ends before static objects do.
    tov::dispatch::shutdown();
    return status;
}
