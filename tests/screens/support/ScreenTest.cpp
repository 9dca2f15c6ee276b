// The screens' fixture: servers per suite, a fresh process per test.
#include "screens/support/ScreenTest.h"

#include "xmpp/stream/StreamTestSupport.h"

#include "analytics/MobileAnalytics.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/QandelClient.h"
#include "core/hud/HUDPresenter.h"
#include "core/session/UserSessionManager.h"
#include "devserver/DemoData.h"
#include "devserver/ServerTime.h"
#include "dispatch/Clock.h"
#include "foundation/Settings.h"
#include "graphics/Image.h"
#include "foundation/UserDefaults.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/UserLoginResponse.h"
#include "network/TrustStore.h"
#include "push/channel/PushChannel.h"
#include "push/channel/PushChannelUtility.h"
#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/account/AddressBookCell.h"
#include "screens/chat/ChatMainViewController.h"
#include "startup/ScreenCatalogue.h"
#include "startup/TovAppDelegate.h"
#include "startup/LocalPushService.h"
#include "startup/ProgramParts.h"
#include "storage/SqliteHelper.h"
#include "support/MainLoopPump.h"
#include "support/graphics/GoldenImage.h"
#include "ui/HUDOverlays.h"
#include "ui/StatusHUD.h"
#include "uikit/NamedImages.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarController.h"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <cstdlib>

namespace tov::testing {

namespace {

// Sounds are recorded, not played.
class ScreenTestSounds : public TovSounds {
public:
    // The list is shared with the fixture, so what was played can still be read after
    // quitProgram() has let go of the program and its parts.
    explicit ScreenTestSounds(std::shared_ptr<std::vector<std::string>> played) : played_(std::move(played)) {}
    void playBundleSound(std::string_view name, std::string_view type) override
    {
        // Bundle sounds are noted as "name.type" and system sounds as their number, both in one
        // list, which keeps the order in which they were played.
        played_->push_back(std::string(name) + "." + std::string(type));
    }
    void playSystemSound(int id) override { played_->push_back(std::to_string(id)); }

private:
    std::shared_ptr<std::vector<std::string>> played_;
};

constexpr double kScreenTestHour = 3600;
// Longer than any suite runs: a suite that starts further than this from
// midnight keeps the wall clock's day; a nearer one runs from midday.
constexpr double kScreenTestMidnightMargin = 4 * kScreenTestHour;

// The local midnight that starts the day of `date`.
std::optional<fd::Date> screenTestMidnight(fd::Date date)
{
    // Writing the date as a day and reading it back drops the time of day. Both go through the
    // server's own functions, so the day is the one the server would name.
    return devserver::parseServerDay(devserver::serverDayText(date));
}

// The suite's start: the wall time, or the test setting's time (of today
// when it names no day).
std::optional<fd::Date> screenTestSuiteStart()
{
    const fd::Date now = fd::Date::now();
    const char* setting = std::getenv(ScreenTest::kSuiteStartSetting);
    // An empty setting counts as none.
    if (!setting || !*setting)
        return now;
    // A full date and time is tried first. A bare time such as 23:30:00 fails here and gets
    // today's day put before it below; text that is neither ends as nullopt, which SetUpTestSuite
    // reports.
    if (std::optional<fd::Date> at = devserver::parseServerTime(setting))
        return at;
    return devserver::parseServerTime(devserver::serverDayText(now) + " " + setting);
}

} // namespace

// Shared by the tests of a suite, since the servers are started once for it. The server works in
// the folder of files_, so the folder has to be there before the server and go after it.
std::unique_ptr<TempDir> ScreenTest::files_;
std::unique_ptr<DevServerProcess> ScreenTest::server_;
std::unique_ptr<Prosody> ScreenTest::prosody_;
std::int64_t ScreenTest::clockOffset_ = 0;

// Gives the seconds to add to `now` so that no suite runs across midnight. 10:00 is ten and
// fourteen hours from its midnights and gives 0; 22:30 is an hour and a half from the next and
// goes back to midday, -37800; 01:00 goes forward, +39600.
std::int64_t ScreenTest::suiteClockOffset(fd::Date now)
{
    // For the next midnight, 36 hours from this one land around the middle of the following day,
    // whether the day between has 23, 24 or 25 hours; cutting off the time of day then gives its
    // midnight.
    const std::optional<fd::Date> midnight = screenTestMidnight(now);
    // The next midnight by the calendar: a day with a clock change is not 24 hours long.
    const std::optional<fd::Date> nextMidnight =
        midnight ? screenTestMidnight(midnight->addingSeconds(36 * kScreenTestHour)) : std::nullopt;
    if (!midnight || !nextMidnight)
        return 0;
    if (now.secondsSince1970 - midnight->secondsSince1970 >= kScreenTestMidnightMargin &&
        nextMidnight->secondsSince1970 - now.secondsSince1970 >= kScreenTestMidnightMargin)
        return 0;
    // Twelve hours of elapsed time: on a day with a clock change this may read 11:00 or 13:00,
    // still far from either midnight.
    return std::llround(midnight->secondsSince1970 + 12 * kScreenTestHour - now.secondsSince1970);
}

// GoogleTest runs SetUpTestSuite before it builds the first fixture, so the offset is already set
// here, and the program's clock starts on the same day as the server's.
ScreenTest::ScreenTest() : UIKitPictureTest(fd::Date::now().addingSeconds(static_cast<double>(clockOffset_))) {}

void ScreenTest::SetUpTestSuite()
{
    const std::optional<fd::Date> start = screenTestSuiteStart();
    // A missing result means that the setting holds unreadable text, so getenv is not null in the
    // message. Returning leaves server_ empty, and the tests then stop at the first check of
    // SetUp.
    if (!start) {
        ADD_FAILURE() << kSuiteStartSetting << " is not a time (HH:mm:ss or yyyy-MM-dd HH:mm:ss): "
                      << std::getenv(kSuiteStartSetting);
        return;
    }
    setUpSuiteAt(*start);
}

void ScreenTest::setUpSuiteAt(fd::Date now)
{
    // The suite runs as if it began at `now`, moved away from midnight.
    const fd::Date wallNow = fd::Date::now();
    // Two shifts are added. With a wall clock at 10:00 and a setting of 23:30, the first is +48600
    // and the move away from midnight -41400; the sum, +7200, starts the suite at 12:00.
    clockOffset_ = std::llround(now.secondsSince1970 - wallNow.secondsSince1970) + suiteClockOffset(now);
    files_ = std::make_unique<TempDir>();
    // The virtual clock runs ahead of the server's: its calls' time stamps stay acceptable.
    auto started = DevServerProcess::start({.filesDir = files_->path(),
                                            .clockOffsetSeconds = clockOffset_,
                                            .extraArgs = {"--timestamp-window", "604800"}});
    // A failed start is not reported here; server_ stays empty and SetUp names the reason in each
    // test.
    if (started)
        server_ = std::move(*started);
    prosody_ = std::make_unique<Prosody>(Prosody::Options{});
    if (!prosody_->started())
        return;
    // The chat server gets the same names and passwords as the devserver's demo users, so one
    // account serves for both.
    for (const devserver::DemoUser& user : devserver::demoUsers())
        prosody_->registerUser(std::string(user.loginName), "localhost", std::string(user.password));
    (void)net::TrustStore::addCertificates(prosody_->certificate());
}

void ScreenTest::TearDownTestSuite()
{
    // The chat centre is shared by the process and outlives the suite, so it is given no
    // connection before the chat server stops.
    VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    prosody_.reset();
    server_.reset();
    files_.reset();
    // The next suite may end its setup before it computes an offset, and must not inherit this
    // one.
    clockOffset_ = 0;
}

// Valid from the suite's setup to its teardown; outside that files_ is empty.
const std::filesystem::path& ScreenTest::serverFiles()
{
    return files_->path();
}

void ScreenTest::SetUp()
{
    ASSERT_TRUE(server_) << "the devserver did not start";
    ASSERT_TRUE(prosody_ && prosody_->started()) << "prosody did not start: " << (prosody_ ? prosody_->output() : "");
    // The data is reset once for each test, not within one: a test that runs several cases has to
    // clean up between them itself.
    ASSERT_TRUE(server_->reset().ok());
    // The addresses reach the program through the environment, under the names its settings derive
    // from their keys. They are set before anything registers a client, since
    // registerFromSettings, as in signInDirect, takes them from there.
    env.set(fd::Settings::environmentName(QandelClient::kApiUrlSetting), server_->apiUrl());
    env.set(fd::Settings::environmentName(QandelClient::kAppKeySetting), server_->appKey());
    env.set(fd::Settings::environmentName(QandelClient::kAppSecretSetting), server_->appSecret());
    env.set(fd::Settings::environmentName(kPushRestBaseKey), server_->baseUrl());
    env.set(fd::Settings::environmentName(kPushStatisticsUrlKey), server_->baseUrl() + "/pushlog");
    env.set(fd::Settings::environmentName(kChatHostSetting), "localhost");
    env.set(fd::Settings::environmentName(kChatPortSetting), std::to_string(prosody_->port()));
    env.set("TOV_ANALYTICS_URL", server_->baseUrl());
    env.set("TOV_ANALYTICS_REGISTRATIONURL", server_->baseUrl());
    env.set("TOV_RESOURCES", std::string(TOV_SOURCE_DIR) + "/resources");
    // The folder into which libraryPicture writes.
    env.set("TOV_PICTURES", (home.path() / "Pictures").string());
    env.set(fd::Settings::environmentName(LocalPushService::kDeviceTokenSetting), std::nullopt);
    freshProcess();
    // The list of missing names belongs to the process and carries on from test to test; its
    // length now marks where this test's own begin.
    missingPicturesBefore_ = ui::NamedImages::missingNames().size();
}

void ScreenTest::TearDown()
{
    // Every picture a screen asked for had a drawing.
    const std::vector<std::string> missing = ui::NamedImages::missingNames();
    // With three names before the test and five after it, the entries at 3 and 4 are reported.
    for (std::size_t i = missingPicturesBefore_; i < missing.size(); ++i)
        ADD_FAILURE() << "a screen asked for the picture \"" << missing[i] << "\", which has no entry";
    // The program ends first, so that nothing of it is left to use the presenter and the session
    // that are taken away below.
    quitProgram();
    HUDPresenter::install(nullptr);
    // A sign-out's close ends with its test: left running, it would let go
    // of what the next test's chat keeps, and sign in whoever it parked.
    auto center = VORTalkTransfersCenter::shareCenter();
    waitFor([&] { return !center->isClosing(); }, std::chrono::seconds(60));
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    freshProcess();
}

// Stands in for a new process by resetting what would otherwise live on between tests. It must not
// run under a live program, so TearDown calls it after quitProgram().
void ScreenTest::freshProcess()
{
    UserSessionManager::resetForTesting();
    PushChannel::resetForTesting();
    MobileAnalytics::resetSharedForTesting();
    GetSchoolConfResponse::resetInstanceForTesting();
    fd::UserDefaults::resetStandardForTesting();
    SqliteHelper::creatDatabase();
    // A toast cut short by the last program's end would stay up.
    StatusHUD::sharedView().reset();
}

void ScreenTest::signInDirect(const std::string& loginName, const std::string& password)
{
    const fd::Ref<QandelClient> client = QandelClient::registerFromSettings(fd::Settings::shared());
    // Calls the login directly, without the login screen, and silently, so that a refusal raises
    // no alert but fails the check below.
    const QandelResult result =
        client->api(HTTPVerb::GET, "User.Login", {{"loginName", loginName}, {"pwd", password}},
                    UserLoginResponse::staticClass(), ErrorAlert::Silent, QandelClient::kRequestTimeout, std::nullopt, 0);
    // A failed call, a reply of another type and a reply without Obj all count as a refusal.
    auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    ASSERT_TRUE(reply && reply->Obj) << "the devserver refused " << loginName;
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    // The same state that a sign-in leaves, written out by SaveInstance so that the following
    // launch() can find it. Call this before launch(), not after.
    session->setCurrentUser(reply->Obj);
    session->setIsLoggedIn(true);
    session->setIsAutoLogin(true);
    UserSessionManager::SaveInstance();
}

void ScreenTest::launch(const fd::Value& options)
{
    TovAppParts parts;
    parts.screens = std::make_shared<ScreenCatalogue>();
    parts.chat = std::make_shared<TransfersCenterChat>();
    parts.sounds = std::make_shared<ScreenTestSounds>(sounds_);
    // The fixture keeps its own pointer to the push service, so that tests can reach it after the
    // parts have been moved into the delegate.
    push_ = std::make_shared<LocalPushService>();
    parts.push = push_;
    parts.launchBlockSeconds = 0;
    parts.runningVersion = "1.9";
    delegate_ = std::make_shared<TovAppDelegate>(std::move(parts));
    // The delegate has to be in place before launch(), which hands it the start of the program;
    // delegate_ keeps it alive until quitProgram().
    ui::UIApplication::sharedApplication().setDelegate(delegate_);
    ui::UIApplication::sharedApplication().launch(options);
    settle();
}

void ScreenTest::quitProgram()
{
    // May be called with no program running, as start() does for its first row and TearDown after
    // a test that launched none.
    if (delegate_)
        delegate_->timerStop();
    // The chat check is the process's and ends with it; left running, it
    // fires on the deadline of the clock it started on, and the next program
    // starts no check of its own.
    ChatMainViewController::CloseTimer();
    // A condition that is never true with a bound of zero gives the main loop one short turn. It
    // runs what is queued while the program still exists; the second turn below takes what its end
    // has queued.
    runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    driver.drain();
    ui::UIApplication::sharedApplication().reset();
    delegate_.reset();
    push_.reset();
    runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    driver.drain();
}

// The bound is real time, while each poll moves the virtual clock by 0.05, so twenty polls cost a
// virtual second. How much virtual time goes by depends on the wait, so code that measures a
// message's life uses runMainLoopUntil instead. A miss is recorded as a failure even if the caller
// ignores the result.
bool ScreenTest::waitFor(const std::function<bool()>& done, std::chrono::seconds bound)
{
    // Replies arrive on the main loop from the network; timers and
    // animations need virtual time: both move until the condition holds.
    const bool met = runMainLoopUntil(
        [&] {
            driver.advance(0.05);
            return done();
        },
        bound);
    driver.drain();
    EXPECT_TRUE(met) << "the condition did not come true";
    return met;
}

void ScreenTest::settle()
{
    // Several turns, because work done in one may queue more for the next.
    for (int i = 0; i < 3; ++i) {
        runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
        driver.drain();
    }
    // Before any client is registered there is no queue to wait for. The wait moves no virtual
    // clock, so timers stand still while replies come in; the last drain handles what those
    // replies set off.
    if (const fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient())
        runMainLoopUntil([&] { return client->queue()->operationCount() == 0; });
    driver.drain();
}

// Gives the calls in the order of the server's record. An unreadable record also gives an empty
// list, so an empty result alone does not prove that nothing was sent.
std::vector<DevServerProcess::RecordedRequest> ScreenTest::calls(std::string_view method)
{
    std::vector<DevServerProcess::RecordedRequest> out;
    auto all = server_->requests();
    if (!all)
        return out;
    for (const auto& r : *all) {
        if (r.param("method") == std::string(method))
            out.push_back(r);
    }
    return out;
}

// Puts a prepared JSON body in the place of the server's own answer to the method; queue it before
// the action that sends the call.
void ScreenTest::queueReply(std::string_view method, std::string json)
{
    devserver::Fault fault;
    fault.action = devserver::FaultAction::Body;
    fault.contentType = "application/json";
    fault.body = std::move(json);
    ASSERT_TRUE(server_->queue(method, fault).ok());
}

void ScreenTest::drawHUDs()
{
    HUDOverlays::install();
}

// Shows the message while the list's answer is held, then lets the page in with the clock
// standing, and checks the message after the page, at 1.9 seconds and at 2.6.
void ScreenTest::expectMessageOutlastsReload(const std::string& message, std::string_view listMethod,
                                             const std::function<void()>& act, const std::function<bool()>& pageIn)
{
    drawHUDs();
    const ui::testing::Finder shown = ui::testing::Finder::text(message);
    // Held before act(), or the page could come before the message and the reload would prove
    // nothing.
    ASSERT_TRUE(server().queue(listMethod, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    const std::size_t asked = calls(listMethod).size();
    act();
    ASSERT_TRUE(waitFor([&] { return driver.find(shown) != nullptr; }));
    // Within a step of its showing; from here the clock stands while the page comes.
    const double shownAt = dispatch::Clock::now();
    // runMainLoopUntil and not waitFor, which would spend the message's time while waiting.
    ASSERT_TRUE(runMainLoopUntil([&] { return calls(listMethod).size() > asked; })) << "the list reloads";
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(runMainLoopUntil(pageIn)) << "the page comes";
    settle();
    driver.advance(0.5); // what the page hides has faded out
    EXPECT_TRUE(driver.find(shown)) << "the page leaves the message\n" << driver.tree();
    // Counts from the showing, not from now: with half a second gone already, this moves on about
    // 1.4. The next 0.7 then lead to 2.6, by when the message must have gone.
    driver.advance(shownAt + 1.9 - dispatch::Clock::now());
    EXPECT_TRUE(driver.find(shown)) << "the message stays its time";
    driver.advance(0.7);
    EXPECT_FALSE(driver.find(shown)) << "and then goes";
}

// The wait lets the text come in, and the pause after it lets animations end, so that the tap
// meets the view at rest. The two pauses cost at least two virtual seconds, so a tap whose message
// is to be timed goes through driver.tap instead.
void ScreenTest::tapText(const std::string& text)
{
    const ui::testing::Finder shown = ui::testing::Finder::text(text);
    ASSERT_TRUE(waitFor([&] { return driver.find(shown) != nullptr; })) << text;
    settleStill();
    ASSERT_TRUE(driver.tap(shown)) << text;
    settleStill();
}

// The tap gives the field the focus that typing needs. Text already in the field is not cleared.
void ScreenTest::typeInto(ui::UIView& field, const std::string& text)
{
    ASSERT_TRUE(driver.tap(field));
    settleStill();
    auto typed = driver.type(text);
    ASSERT_TRUE(typed) << typed.error().description();
}

void ScreenTest::tick(const std::string& name)
{
    // Rows are looked up among the visible cells alone, so a name scrolled out of view ends in the
    // failure below. Cells of another class are passed over.
    ASSERT_TRUE(waitFor([&] { return driver.find(ui::testing::Finder::text(name)) != nullptr; })) << name;
    auto* chooser = topScreen<AddGroupViewController>();
    ASSERT_TRUE(chooser);
    for (const auto& cell : chooser->mainTableView()->visibleCells()) {
        auto row = std::dynamic_pointer_cast<AddressBookCell>(cell);
        if (row && row->lblName().text() == name) {
            ASSERT_TRUE(driver.tap(row->btnCheck()));
            return;
        }
    }
    FAIL() << name << " is not in the chooser";
}

// Starts from the contacts tab and ends on the screen that names the group. Each step is wrapped,
// because an ASSERT inside tapText leaves tapText only and the walk would go on from the wrong
// screen.
void ScreenTest::chooseGroupMember(const std::string& member)
{
    ASSERT_NO_FATAL_FAILURE(tapText("群组发送"));
    ASSERT_NO_FATAL_FAILURE(tapText("建群组"));
    ASSERT_NO_FATAL_FAILURE(tapText("大一班"));
    auto* members = topScreen<AddGroupUserViewController>();
    ASSERT_TRUE(members);
    ASSERT_NO_FATAL_FAILURE(tapText(member));
    // The bar item is no view itself, so the tap goes to the custom view it carries.
    ASSERT_TRUE(driver.tap(*members->navigationItem().leftBarButtonItem()->customView()));
    settleStill();
    ASSERT_NO_FATAL_FAILURE(tapText("完成"));
    ASSERT_TRUE(topScreen<AddGroupDoneViewController>());
}

// Writes a 64 by 48 picture of one colour; a name used twice is overwritten. The path is returned
// even if the encoding failed, which the EXPECT records.
std::filesystem::path ScreenTest::libraryPicture(const std::string& name, std::uint8_t red, std::uint8_t green,
                                                 std::uint8_t blue)
{
    const std::filesystem::path folder = home.path() / "Pictures";
    std::filesystem::create_directories(folder);
    const auto png = gfx::Image::filled({64, 48}, gfx::Rgba8{red, green, blue, 255})->pngData();
    EXPECT_TRUE(png);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when the path is returned.
    if (png)
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return folder / name;
}

// Null without a running program or tab bar, and also when the selected tab holds something other
// than a navigation controller.
ui::UINavigationController* ScreenTest::selectedNavigation()
{
    if (!delegate_ || !delegate_->tabBarController())
        return nullptr;
    return dynamic_cast<ui::UINavigationController*>(delegate_->tabBarController()->selectedViewController());
}

ui::UIViewController* ScreenTest::topOfSelectedTab()
{
    ui::UINavigationController* navigation = selectedNavigation();
    return navigation ? navigation->topViewController() : nullptr;
}

// Works on the database file of the running server, past its interface. The text may hold several
// statements; sqlite3_exec runs them in order and stops at the first that fails.
void ScreenTest::runSql(const std::string& sql)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(server().dbPath().c_str(), &handle), SQLITE_OK);
    // The server may hold a lock on the file; this waits for up to five seconds instead of failing
    // at once.
    sqlite3_busy_timeout(handle, 5000);
    char* error = nullptr;
    // EXPECT and not ASSERT, so that the message is freed and the handle closed after a failure
    // too.
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
}

// The first column of the first row. -1 stands for a failure and for no row alike, so a query
// whose answer may be -1 cannot be told apart; a NULL reads as 0.
std::int64_t ScreenTest::sqlNumber(const std::string& sql)
{
    sqlite3* handle = nullptr;
    if (sqlite3_open(server().dbPath().c_str(), &handle) != SQLITE_OK)
        return -1;
    sqlite3_busy_timeout(handle, 5000);
    std::int64_t number = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        number = sqlite3_column_int64(statement, 0);
    // Finalizing a null statement does nothing, so a query that failed to prepare needs no branch
    // of its own.
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return number;
}

void ScreenTest::settleStill()
{
    // The second between the two lets animations end and timers fire; the second settle() waits
    // for requests those timers may have sent.
    settle();
    driver.advance(1.0);
    settle();
}

::testing::AssertionResult ScreenTest::golden(const std::string& name)
{
    // Pending work is done before drawing, but the clock is not moved on, so a caller lets
    // animations end first, for instance with settleStill().
    driver.drain();
    const fd::Ref<gfx::Image> image = driver.render();
    if (!image)
        return ::testing::AssertionFailure() << "nothing was drawn";
    return matchesGolden(*image, "screens/golden/" + name + ".png");
}

} // namespace tov::testing
