// The demo script's tests' shared steps.
#include "DemoRun.h"

#include "devserver/DevServerOptions.h"
#include "tools/devserver/SignedCall.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>

namespace tov::testing {

namespace {

// Starts the demo script on a virtual display, picks process ids and the server's URL out of the
// lines it prints, and works tov's window with xdotool and screenshots. startDemo collects those
// lines in a RunningDemo, which the server calls and DemoWindow then use. Tov's frame reports come
// through the same output pipe, so the steps that wait for the screen also read it, or tov would
// block on a full pipe. The tests judge a screen by pixel colours and the focused field by the
// text in the frame reports. A process id of -1 stands for a line that did not match.
pid_t pidAfter(const std::string& line, const std::string& prefix)
{
    if (!line.starts_with(prefix))
        return -1;
    return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
}

} // namespace

// The tolerance applies to each colour channel by itself, and alpha is not compared.
bool near(gfx::Rgba8 pixel, int r, int g, int b, int tolerance)
{
    return std::abs(pixel.r - r) <= tolerance && std::abs(pixel.g - g) <= tolerance && std::abs(pixel.b - b) <= tolerance;
}

// x1 and y1 are exclusive: 0, 0, 640, 560 covers 640 x 560 pixels. The rectangle has to lie within
// the image, so callers check the size first.
int countNear(const gfx::Image& image, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance)
{
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            n += near(image.bitmap().pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), r, g, b, tolerance);
    }
    return n;
}

bool showsTheTabBar(const gfx::Image& shot, std::string& why)
{
    // The size comes first because the positions below are fixed pixels of a 640 x 1136 screen.
    // `why` is written just when a check fails.
    if (shot.bitmap().width() != 640 || shot.bitmap().height() != 1136) {
        why = "the screen is not 640 x 1136";
        return false;
    }
    if (!near(shot.bitmap().pixel(320, 10), 0, 155, 230)) {
        why = "no blue navigation bar";
        return false;
    }
    // The strip right of the first tab is 480 x 36 = 17280 pixels. Asking for 1000 white ones
    // leaves room for the icons and labels.
    if (countNear(shot, 160, 1100, 640, 1136, 255, 255, 255) < 1000) {
        why = "no white tab bar";
        return false;
    }
    if (countNear(shot, 0, 1040, 160, 1136, 229, 113, 30, 40) < 100) {
        why = "the first tab is not selected";
        return false;
    }
    return true;
}

bool showsTheWelcomeScreen(const gfx::Image& shot)
{
    // The area has 358400 pixels and more than 320000 must be near the background colour, so about
    // a tenth may be covered by other things.
    return shot.bitmap().width() == 640 && shot.bitmap().height() == 1136 &&
           countNear(shot, 0, 0, 640, 560, 99, 212, 247, 8) > 640 * 500;
}

bool alive(pid_t pid)
{
    // Signal 0 delivers nothing and just asks whether the process exists. The test for a positive
    // id matters because kill treats 0 and negative ids as groups of processes, and an id that was
    // not printed is -1.
    return pid > 0 && ::kill(pid, 0) == 0;
}

RunningDemo startDemo(const VirtualDisplay& display, const TempDir& dir, std::vector<std::string> tovArguments,
                      const std::vector<std::string>& scriptOptions)
{
    std::vector<std::string> arguments{"/bin/bash", kDemoScript};
    arguments.insert(arguments.end(), scriptOptions.begin(), scriptOptions.end());
    // Options before "--" are for the script, those after it for tov. --report-frames is needed
    // here, as the loop below waits for the first frame line.
    arguments.insert(arguments.end(), {"--", "--report-frames"});
    arguments.insert(arguments.end(), tovArguments.begin(), tovArguments.end());
    RunningDemo run;
    run.demo = std::make_unique<ChildProcess>(
        arguments,
        std::vector<std::string>{"DISPLAY=" + display.name(), "TOV_DEMO_BUILD_DIR=" + std::string(TOV_BINARY_DIR),
                                 "TMPDIR=" + dir.path().string()},
        (dir.path() / "demo.log").string());
    // A bound on failure only: before tov starts the demo registers every
    // account of the school with the chat server, one program start each,
    // which took over a minute on two loaded cores.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        // The short bound lets the loop notice a script that has ended. An empty result may also
        // mean plain silence, so the loop goes on while the script still runs.
        auto line = run.demo->readLine(std::chrono::seconds(5));
        if (!line) {
            if (run.demo->exited())
                break;
            continue;
        }
        run.seen += *line + "\n";
        if (const pid_t p = pidAfter(*line, "demo: tov-devserver pid "); p > 0)
            run.server = p;
        if (const pid_t p = pidAfter(*line, "demo: prosody pid "); p > 0)
            run.chat = p;
        if (const pid_t p = pidAfter(*line, "demo: tov pid "); p > 0)
            run.tov = p;
        // The first frame ends the start-up. If the script ends or the time runs out before it,
        // the run is returned as it stands, so callers must check the ids they need.
        framed = line->starts_with("frame ");
    }
    return run;
}

bool screenShows(RunningDemo& run, const VirtualDisplay& display, const std::filesystem::path& shot,
                 const std::function<bool(const gfx::Image&)>& shows, int shots)
{
    for (int i = 0; i < shots; ++i) {
        // Reads until the output has been quiet for 200 ms, so that tov can keep drawing and the
        // picture is taken after a burst of frames.
        while (run.demo->readLine(std::chrono::milliseconds(200))) {
        }
        if (!captureScreen(display, shot))
            return false;
        const auto image = readPng(shot);
        // An unreadable picture uses up one try, while a failed capture above gives up at once.
        if (image && shows(*image))
            return true;
    }
    return false;
}

void expectStoppedAndTidy(RunningDemo& run, const TempDir& dir)
{
    // Returns after the script itself has been reaped, so its clean-up has had its chance to end
    // the three programs before they are looked for.
    run.demo->stop();
    EXPECT_FALSE(alive(run.server)) << "the devserver is stopped";
    EXPECT_FALSE(alive(run.chat)) << "prosody is stopped";
    EXPECT_FALSE(alive(run.tov)) << "tov is stopped";
    // The script was started with this folder as its TMPDIR, so its scratch folder would be found
    // here.
    std::size_t scratch = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        scratch += entry.path().filename().string().starts_with("tov-demo-");
    EXPECT_EQ(scratch, 0u) << "the scratch folder is removed";
}

// ---- typing beyond the keyboard map, the script's other pids

void mapCharactersOntoSpareKeys(const std::string& text, const std::vector<std::string>& env)
{
    const auto xmodmap = tool("xmodmap");
    ASSERT_TRUE(xmodmap) << "xmodmap comes with scripts/install-deps.sh";
    const RunResult keys = runProgram({*xmodmap, "-pke"}, env, std::chrono::seconds(10));
    ASSERT_EQ(keys.status, 0) << keys.output;
    std::vector<int> spare;
    std::istringstream lines(keys.output);
    for (std::string line; std::getline(lines, line);) {
        int code = 0;
        // sscanf returns 1 when it read the key code but no symbol after the '=', and 2 when the
        // key is in use. Seven characters and the closing zero fill `rest`.
        char rest[8] = {};
        // A key with no symbols reads "keycode N =" and nothing after it.
        if (std::sscanf(line.c_str(), "keycode %d = %7s", &code, rest) == 1 && code > 8)
            spare.push_back(code);
    }
    std::vector<std::uint32_t> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask strips the length bits of the first UTF-8 byte, and each later byte adds six
        // bits. For 用, bytes E7 94 A8, the length is 3 and E7 & 0F gives 7, then 1D4, then 7528.
        // The text must be complete, valid UTF-8.
        std::uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // ASCII characters get no spare key, and a repeated character needs just one.
        if (c >= 0x80 && std::find(characters.begin(), characters.end(), c) == characters.end())
            characters.push_back(c);
    }
    ASSERT_LE(characters.size(), spare.size()) << "spare keys for every character";
    std::vector<std::string> args{*xmodmap};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        char expression[64];
        // The symbol is given twice, for the key without and with Shift, so the state of Shift
        // does not change what is typed. 用 becomes "U7528 U7528".
        std::snprintf(expression, sizeof expression, "keycode %d = U%04X U%04X", spare[i], characters[i], characters[i]);
        args.insert(args.end(), {"-e", expression});
    }
    const RunResult mapped = runProgram(args, env, std::chrono::seconds(10));
    ASSERT_EQ(mapped.status, 0) << mapped.output;
}

// Takes the first line that gives a positive id, or returns -1 when none does.
pid_t printedPid(const std::string& printed, const std::string& prefix)
{
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (const pid_t p = pidAfter(line, prefix); p > 0)
            return p;
    }
    return -1;
}

// ---- the demo's devserver, read back over its HTTP API

namespace {

httplib::Client demoServerClient(const std::string& serverUrl)
{
    httplib::Client client(serverUrl);
    // The query is escaped already.
    client.set_url_encode(false);
    client.set_read_timeout(std::chrono::seconds(20));
    return client;
}

} // namespace

std::string demoServerUrl(const RunningDemo& run)
{
    const std::string prefix = "demo: tov-devserver pid ";
    // A line with the prefix but no URL is passed over and the search goes on one character
    // further, so it cannot find the same place again.
    for (std::size_t at = run.seen.find(prefix); at != std::string::npos; at = run.seen.find(prefix, at + 1)) {
        const std::size_t end = run.seen.find('\n', at);
        const std::string line = run.seen.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (const std::size_t on = line.find(" on http://"); on != std::string::npos)
            return line.substr(on + 4);
    }
    return {};
}

DevServerClient::Answer demoServerCall(const std::string& serverUrl, std::string_view method, Fields params)
{
    // The method has to be among the parameters before they are signed, so that the signature is
    // made over it too.
    params.insert(params.begin(), {"method", std::string(method)});
    const Fields signedCall = signedParams(
        std::move(params),
        {std::string(devserver::kDefaultAppKey), std::string(devserver::kDefaultAppSecret), nowSeconds()});
    httplib::Result result = demoServerClient(serverUrl).Get("/api.ashx?" + queryText(signedCall));
    // Status 0 marks a call that got no answer at all, which no HTTP reply uses.
    return result ? DevServerClient::Answer(result->status, result->body) : DevServerClient::Answer(0, "");
}

DevServerClient::Fetched demoServerFetch(const std::string& serverUrl, const std::string& pathOrUrl)
{
    std::string path = pathOrUrl;
    // Accepts a full URL as the server hands it out: the server's own part is cut off, since the
    // client already knows the host and wants a path.
    if (path.starts_with(serverUrl))
        path = path.substr(serverUrl.size());
    httplib::Result result = demoServerClient(serverUrl).Get(path);
    if (!result)
        return {};
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

ReplyJson demoApiCall(const RunningDemo& run, const std::string& method,
                      const std::vector<std::pair<std::string, std::string>>& params)
{
    Fields fields;
    for (const auto& [name, value] : params)
        fields.push_back({name, value});
    const DevServerClient::Answer answer = demoServerCall(demoServerUrl(run), method, std::move(fields));
    // Any status but 200 is turned into an empty body, so an error page is not parsed as a reply.
    return ReplyJson(answer.status == 200 ? answer.body : "");
}

std::optional<std::string> demoFetch(const RunningDemo& run, const std::string& pathOrUrl)
{
    DevServerClient::Fetched fetched = demoServerFetch(demoServerUrl(run), pathOrUrl);
    if (fetched.status != 200)
        return std::nullopt;
    return std::move(fetched.body);
}

// ---- a person at the demo's window

DemoWindow::DemoWindow(RunningDemo& run, const VirtualDisplay& display, std::string xdotool,
                       std::filesystem::path shots)
    : run_(run), display_(display), xdotool_(std::move(xdotool)), shots_(std::move(shots))
{
}

int DemoWindow::click(double x, double y)
{
    // Callers give points and the screen has two pixels a point: (160, 325) is clicked at pixel
    // (320, 650). The result is xdotool's exit status, 0 when it worked.
    return runProgram({xdotool_, "mousemove", std::to_string(static_cast<int>(x * 2)),
                       std::to_string(static_cast<int>(y * 2)), "click", "1"},
                      {"DISPLAY=" + display_.name()}, std::chrono::seconds(20))
        .status;
}

int DemoWindow::type(const std::string& text)
{
    return runProgram({xdotool_, "type", "--delay", "60", text}, {"DISPLAY=" + display_.name()},
                      std::chrono::seconds(30))
        .status;
}

int DemoWindow::key(const std::string& name)
{
    return runProgram({xdotool_, "key", name}, {"DISPLAY=" + display_.name()}, std::chrono::seconds(20)).status;
}

// Reports are consumed as they are read, so this finds a text that comes after the last read.
// Calling readReports between an action and this check could swallow the very line that is
// awaited.
bool DemoWindow::shows(const std::string& text)
{
    return waitForFrameText(*run_.demo, text, std::chrono::seconds(5), seen_);
}

void DemoWindow::readReports()
{
    // The program writes a report a frame: read them (while something
    // moves there are many), or its output pipe fills and it stops.
    for (int n = 0; n < 500; ++n) {
        // A pause of 100 ms counts as the end of the burst, and the cap of 500 lines brings the
        // method back even when the screen keeps moving.
        auto line = run_.demo->readLine(std::chrono::milliseconds(100));
        if (!line)
            break;
        seen_.push_back(*line);
    }
}

// Settled means that two screenshots in a row are identical and `wanted` accepts the later one, so
// an animation that passes through the right look does not count. Besides returning false, running
// out of tries records a test failure.
bool DemoWindow::settlesOn(const std::string& name, const std::function<bool(const gfx::Image&)>& wanted)
{
    fd::Ref<gfx::Image> last;
    for (int i = 0; i < 100; ++i) {
        readReports();
        if (!captureScreen(display_, shot(name)))
            return false;
        auto image = readPng(shot(name));
        if (image && last && image->bitmap() == last->bitmap() && wanted(*image))
            return true;
        // An unreadable screenshot clears `last`, so two fresh equal ones are needed after it.
        last = image;
    }
    // The temporary folder goes with the test: the last screenshot stays
    // where the golden tests leave theirs.
    const auto kept = std::filesystem::path(TOV_BINARY_DIR) / "test-output" / ("window-" + name + ".png");
    std::error_code ec;
    // Errors go to `ec` and are dropped, so that trouble with the copy cannot hide the failure
    // reported below.
    std::filesystem::create_directories(kept.parent_path(), ec);
    std::filesystem::copy_file(shot(name), kept, std::filesystem::copy_options::overwrite_existing, ec);
    ADD_FAILURE() << "the screen did not settle on what was wanted; the last screenshot: " << kept;
    return false;
}

bool DemoWindow::clickUntil(double x, double y, const std::string& name,
                            const std::function<bool(const gfx::Image&)>& wanted,
                            const std::function<bool(const gfx::Image&)>& before)
{
    for (int i = 0; i < 5; ++i) {
        if (click(x, y) != 0)
            return false;
        bool arrived = false;
        // Waits for either screen, so a lost click does not use up the long wait in settlesOn.
        // settlesOn asks this function about settled pictures only, so `arrived` is not set by a
        // frame in mid-slide. `wanted` is asked first and wins if both would match.
        const bool settled = settlesOn(name, [&](const gfx::Image& image) {
            arrived = wanted(image);
            return arrived || before(image);
        });
        if (!settled || arrived)
            return settled;
        // Still the screen before: a loaded machine may not have taken the
        // click yet. Only a screen that stays so a while gets another click.
        for (int w = 0; w < 30; ++w) {
            readReports();
            if (!captureScreen(display_, shot(name)))
                return false;
            const auto image = readPng(shot(name));
            // The screen has moved on, so the click was taken late. Another click would now land
            // on the new screen, so the rest is just waiting.
            if (image && !before(*image))
                return settlesOn(name, wanted);
        }
    }
    return false;
}

std::string DemoWindow::lines() const
{
    std::string out;
    // Keeps a failure message short: with 120 lines seen it starts at index 70, and with 50 or
    // fewer it gives them all.
    for (std::size_t i = seen_.size() > 50 ? seen_.size() - 50 : 0; i < seen_.size(); ++i)
        out += seen_[i] + "\n";
    return out;
}

// Expects a fresh window that is on its way to the welcome screen. The ASSERT macros leave just
// this method, so a caller has to check for a fatal failure before it goes on.
void DemoWindow::signIn(const std::string& login, const std::string& password)
{
    // The login row's centre is (160, 325) points; once the form has slid
    // in, the name field's is (160, 106), the password's (160, 150).
    // A click on the launch picture, before the welcome screen shows, is
    // lost; so is one on the form while it slides.
    ASSERT_TRUE(screenShows(run_, display_, shot("welcome"), showsTheWelcomeScreen))
        << "the welcome screen; the screenshot: " << shot("welcome");
    // A loaded machine has been seen to drop the first click of a fresh
    // window: when the field does not take the focus, the row gets another
    // click (below the open form it lands on the form's empty background).
    bool focused = false;
    for (int row = 0; row < 3 && !focused; ++row) {
        ASSERT_EQ(click(160, 325), 0);
        // The slide's frames, once they come, until they stop.
        if (auto line = run_.demo->readLine(std::chrono::seconds(2))) {
            seen_.push_back(*line);
            readReports();
        }
        for (int i = 0; i < 4 && !focused; ++i) {
            ASSERT_EQ(click(160, 106), 0);
            // The empty, focused name field reports its placeholder, so seeing that text proves
            // that the form is open and typing will go there.
            focused = shows("请输入手机号码");
        }
    }
    ASSERT_TRUE(focused) << "the login form's name field takes the focus\n"
                         << lines() << fileText(shots_ / "demo.log");
    ASSERT_EQ(type(login), 0);
    ASSERT_TRUE(shows(login)) << lines();
    ASSERT_EQ(click(160, 150), 0);
    // The same check for the password field: without it the password could be typed into the name
    // field.
    ASSERT_TRUE(shows("请输入密码")) << lines();
    ASSERT_EQ(type(password), 0);
    std::string dots;
    // Adds one dot for each byte, which equals one for each character as long as the password is
    // ASCII.
    for (std::size_t i = 0; i < password.size(); ++i)
        dots += "•";
    ASSERT_TRUE(shows(dots)) << "the password shows as dots\n" << lines();
    ASSERT_EQ(key("Return"), 0);
    std::string why;
    // showsTheTabBar leaves its last reason in `why`, which the message prints. It stays empty if
    // no two screenshots were alike.
    ASSERT_TRUE(settlesOn("signed-in", [&](const gfx::Image& image) { return showsTheTabBar(image, why); }))
        << why << "; the screenshot: " << shot("signed-in");
}

void DemoWindowTest::startDemoWindow(std::vector<std::string> tovArguments)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    // Looks for xwd and convert before anything starts, so a missing tool is named here and does
    // not turn up later as a failed step.
    ASSERT_TRUE(xvfb && xdotool && tool("xwd") && tool("convert"))
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    display = std::make_unique<VirtualDisplay>(*xvfb, dir.path() / "xvfb.log");
    // The display has to be up before the demo, which gets its name in DISPLAY.
    ASSERT_TRUE(display->ready()) << fileText(dir.path() / "xvfb.log");
    run = startDemo(*display, dir, std::move(tovArguments));
    // startDemo reports no failure itself; a missing tov id is the sign that the script did not
    // get that far, and its output and log tell why.
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    window = std::make_unique<DemoWindow>(run, *display, *xdotool, dir.path());
}

} // namespace tov::testing
