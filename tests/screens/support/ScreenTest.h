// The screens' test fixture: the real program headless on the virtual clock
// against a real tov-devserver (its demo school) and a private prosody that
// knows the demo accounts, driven through the event path by the UI driver.
// One server of each per suite; a fresh process state for every test.
#pragma once

#include "support/ScopedEnvironment.h"
#include "support/uikit/UIKitTestSupport.h"
#include "tools/devserver/DevServerProcess.h"

#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tov::ui {
class UINavigationController;
class UIViewController;
} // namespace tov::ui

namespace tov {
class TovAppDelegate;
class LocalPushService;
} // namespace tov

namespace tov::testing {

class Prosody;

class ScreenTest : public ui::UIKitPictureTest {
public:
    // Every demo account signs in with this password (chat too).
    static constexpr const char* kDemoPassword = "123456";
    // Demo accounts: a parent of class 11, a head teacher of class 11.
    static constexpr const char* kParent = "13900000001";
    static constexpr const char* kTeacher = "13800000002";

    // Runs SQL on the devserver's database (tests that change the demo
    // school undo it themselves); the first column of the first row of a query.
    static void runSql(const std::string& sql);
    static std::int64_t sqlNumber(const std::string& sql);

    // A suite's clocks (the devserver's and every test's virtual clock) run
    // this many seconds from the wall clock when the suite starts at `now`:
    // none by day; near midnight they run from midday of the same day, so
    // that no suite sees its day change (the demo's "today" stays today).
    static std::int64_t suiteClockOffset(fd::Date now);
    // Test setting: the suites take their start for this local time of
    // today ("HH:mm:ss") or of a day ("yyyy-MM-dd HH:mm:ss"), to try the
    // hours around midnight at any hour.
    static constexpr const char* kSuiteStartSetting = "TOV_SCREEN_TEST_NOW";

protected:
    // The virtual clock starts at the suite's time: the wall time moved by the suite's offset.
    ScreenTest();
    static void SetUpTestSuite();
    // Starts the suite's servers as if the suite began at `now`.
    static void setUpSuiteAt(fd::Date now);
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static DevServerProcess& server() { return *server_; }
    static Prosody& chatServer() { return *prosody_; }
    // The files folder the devserver serves uploads and pictures from.
    static const std::filesystem::path& serverFiles();

    // Puts the account's session in place as a finished sign-in leaves it
    // (User.Login against the devserver, the session saved), without the
    // login screen. Call before launch().
    void signInDirect(const std::string& loginName, const std::string& password = kDemoPassword);
    // Starts the program: the real application delegate with the real
    // screens, the real chat centre, recorded sounds and the local push service.
    void launch(const fd::Value& options = fd::Value());
    // What a restart of the program leaves: the delegate gone, the process's
    // singletons new; the files (session, store, defaults) stay.
    void quitProgram();

    const std::shared_ptr<TovAppDelegate>& app() const { return delegate_; }
    // Sounds the program played ("name.type", or a system sound number).
    const std::vector<std::string>& sounds() const { return *sounds_; }

    // Pumps the main loop and advances virtual time in small steps until
    // `done` holds; false (and a failure) after `bound` of real time.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20));
    // Until no call to the devserver is outstanding and the main loop is quiet.
    void settle();

    // The navigation stack of the selected tab, and the screen on its top
    // when it is of the class.
    ui::UINavigationController* selectedNavigation();
    template <class Screen> Screen* topScreen()
    {
        ui::UIViewController* top = topOfSelectedTab();
        return top ? dynamic_cast<Screen*>(top) : nullptr;
    }
    // Settles, lets a second of animations and list refreshes end, and
    // settles again: a tap on a moving table only stops it.
    void settleStill();

    // Calls of one API method the devserver received, oldest first.
    std::vector<DevServerProcess::RecordedRequest> calls(std::string_view method);
    // The next call of `method` gets `json` as its reply (test mode).
    void queueReply(std::string_view method, std::string json);
    // The HUDs drawn on the screen as the program draws them, where a
    // recorder keeps them otherwise; until the end of the test.
    void drawHUDs();
    // `act` makes the program show the text message `message` while it
    // reloads a list through `listMethod`: the message is still on screen
    // once the list's page has come (`pageIn`, the page held until the
    // message shows), and until its two seconds are over. Draws the HUDs.
    void expectMessageOutlastsReload(const std::string& message, std::string_view listMethod,
                                     const std::function<void()>& act, const std::function<bool()>& pageIn);
    // Waits for a visible view showing the text, taps it and settles.
    void tapText(const std::string& text);
    // Taps the field and types the text.
    void typeInto(ui::UIView& field, const std::string& text);
    // The check box of the chooser's row of that name (the chooser on top), tapped.
    void tick(const std::string& name);
    // A head teacher on the contacts tab makes a group: "群组发送", "建群组",
    // class 大一班 with the member ticked, "完成"; the naming screen on top.
    void chooseGroupMember(const std::string& member);
    // A picture of one colour in the picture library (home/Pictures), as PNG.
    std::filesystem::path libraryPicture(const std::string& name, std::uint8_t red, std::uint8_t green,
                                         std::uint8_t blue);
    // The screen against tests/screens/golden/<name>.png.
    ::testing::AssertionResult golden(const std::string& name);

    ScopedEnvironment env;

private:
    static void freshProcess();
    ui::UIViewController* topOfSelectedTab();

    // Defined with the fixture: Prosody is complete there only.
    static std::unique_ptr<TempDir> files_;
    static std::unique_ptr<DevServerProcess> server_;
    static std::unique_ptr<Prosody> prosody_;
    static std::int64_t clockOffset_;
    std::shared_ptr<std::vector<std::string>> sounds_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<LocalPushService> push_;
    std::shared_ptr<TovAppDelegate> delegate_;
    // Names without a picture asked for before this test.
    std::size_t missingPicturesBefore_ = 0;
};

} // namespace tov::testing
