// The login session across launches: saved after login, restored by the next
// process, cleared at logout; the password kept out of the defaults file;
// saved data that cannot be read taken as logged out; and a sign-out that
// sticks though the defaults file refuses to drop the session.
#include "core/session/UserSessionManager.h"

#include "ApiRoadFixture.h"
#include "core/requests/user/UserLoginRequest.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/UserDefaults.h"
#include "security/Digest.h"
#include "security/Keychain.h"
#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/Descriptors.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

using namespace tov;
using fd::Value;

namespace {

// A record's fields by name, nested records as their own fields, so that two
// processes' records compare as text.
Value fieldsOf(const fd::Object& record)
{
    fd::DictionaryBuilder fields;
    for (const fd::Property* property : record.objectClass()->properties()) {
        Value value = property->get(record);
        if (value.isObject())
            value = fieldsOf(*value.object());
        if (value.isArray()) {
            fd::ArrayBuilder list;
            for (const Value& item : value.items())
                list.add(item.object() ? fieldsOf(*item.object()) : item);
            value = list.build();
        }
        fields.set(property->name(), value);
    }
    return fields.build();
}

std::string summary(const UserSessionManager& session)
{
    std::string out = "loggedIn=" + std::to_string(session.isLoggedIn()) +
                      " autoLogin=" + std::to_string(session.isAutoLogin()) + "\n";
    return out + (session.currentUser() ? fieldsOf(*session.currentUser()).description() : "(no user)");
}

// Signs out and waits for the sign-out's answer.
fd::ErrorOr<void> signOut()
{
    std::optional<fd::ErrorOr<void>> answer;
    UserSessionManager::CleanInstance([&](fd::ErrorOr<void> result) { answer = std::move(result); });
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return answer.has_value(); }));
    return answer ? *answer : fd::ErrorOr<void>(fd::Error());
}

// Run only as the child process of the launch tests: a new launch reports its session.
TEST(UserSessionChild, DISABLED_PrintsSession)
{
    std::printf("session<<%s>>\n", summary(*UserSessionManager::GetInstance()).c_str());
}

// Run only as the second program of the two-program tests, on the same
// home: restores the session, says so, and then, told "edit", changes
// 家长关系 in its copy and saves it, or, told "sign-out", signs out.
TEST(UserSessionChild, DISABLED_ActsOnItsCopy)
{
    auto session = UserSessionManager::GetInstance();
    std::printf("restored\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::optional<fd::ErrorOr<void>> saved;
    if (line == "sign-out") {
        saved.emplace(signOut());
    } else {
        session->currentUser()->U_RelationName = Value("奶奶");
        UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
    }
    fd::flushFileSaves();
    std::printf("done %s\n", saved->ok() ? "ok" : "failed");
    std::fflush(stdout);
}

std::string nextLaunch()
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto out = tov::testing::runCommand(
        "'" + self + "' --gtest_also_run_disabled_tests --gtest_filter=UserSessionChild.DISABLED_PrintsSession", "");
    if (!out)
        return "<failed>";
    auto begin = out->find("session<<");
    auto end = out->rfind(">>");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "<missing>";
    return out->substr(begin + 9, end - begin - 9);
}

fd::Ref<UserLoginResponseObj> userFrom(const Value& json)
{
    auto user = QandelEntityProtocol::build<UserLoginResponseObj>(json);
    EXPECT_TRUE(user.ok());
    return user.ok() ? *user : nullptr;
}

Value roleJson(std::int64_t id, const char* name)
{
    return Value::dictionary({{"RoleID", Value(id)}, {"R_RoleName", Value(name)}});
}

Value sampleUser()
{
    return Value::dictionary({
        {"UserID", Value(2001)},
        {"U_LoginName", Value("13900000001")},
        {"U_Password", Value("s3cret-pass")},
        {"U_IsActivated", Value(true)},
        {"U_Type", Value(2)},
        {"Roles", Value::array({roleJson(10, "家长"), roleJson(3, "教师")})},
        {"Organizations",
         Value::array({Value::dictionary({{"OrganizationID", Value(11)}, {"O_Name", Value("小一班")}})})},
    });
}

// The "LoginUser" archive as another process would read it from the file.
Value savedFields()
{
    fd::UserDefaults file(fd::UserDefaults::standard()->path());
    Value saved = file.data(kLoginUserDefaultsKey);
    if (saved.isNil())
        return {};
    auto fields = fd::KeyedUnarchiver::unarchive(saved.bytes(), kLoginUserArchiveKey);
    return fields ? *fields : Value();
}

bool passwordKept()
{
    return sec::Keychain()
        .find({std::string(kLoginUserKeychainService), std::string(kLoginUserKeychainAccount), {}})
        .ok();
}

sec::KeychainQuery signInItem()
{
    return {std::string(kLoginUserKeychainService), std::string(kLoginUserSignInAccount), {}};
}

// The sign-in the saved session names, as another process would read it; "" for none.
std::string savedSignIn()
{
    fd::UserDefaults file(fd::UserDefaults::standard()->path());
    Value saved = file.data(kLoginUserDefaultsKey);
    if (!saved.isData())
        return {};
    auto name = fd::KeyedUnarchiver::unarchive(saved.bytes(), kLoginUserSignInKey);
    return name && name->isText() ? std::string(name->text()) : std::string();
}

bool signInKept(const std::string& name)
{
    auto item = sec::Keychain().find(signInItem());
    return !name.empty() && item && std::string(item->data.begin(), item->data.end()) == name;
}

// Rewrites the saved session as an earlier version saved it: the fields
// alone, naming no sign-in.
void saveAsAnEarlierVersion()
{
    auto archive = fd::KeyedArchiver::archivedData(savedFields(), kLoginUserArchiveKey);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kLoginUserDefaultsKey, Value::data(*archive)));
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize());
    ASSERT_TRUE(sec::Keychain().remove(signInItem()));
}

// A link to itself where a store's writers make their lock file, which no
// one can open (a folder there would be replaced): every write of the store
// is refused, as on a full disk, while it still reads.
class RefusedWrites {
public:
    explicit RefusedWrites(std::filesystem::path lock) : lock_(std::move(lock))
    {
        std::filesystem::remove(lock_);
        std::filesystem::create_symlink(lock_.filename(), lock_);
    }
    ~RefusedWrites() { std::filesystem::remove(lock_); }
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;

private:
    std::filesystem::path lock_;
};

std::filesystem::path defaultsLock()
{
    std::filesystem::path lock = fd::UserDefaults::standard()->path();
    return lock += ".lock";
}

class UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override { launch(); }
    void TearDown() override
    {
        UserSessionManager::resetForTesting();
        fd::UserDefaults::resetStandardForTesting();
    }

    // As a new launch: the defaults reach the disk, the session is forgotten.
    static void launch()
    {
        fd::UserDefaults::resetStandardForTesting();
        UserSessionManager::resetForTesting();
    }

    static void logIn(const fd::Ref<UserLoginResponseObj>& user)
    {
        auto session = UserSessionManager::GetInstance();
        session->setCurrentUser(user);
        session->setIsLoggedIn(true);
        session->setIsAutoLogin(true);
        UserSessionManager::SaveInstance();
    }

    tov::testing::TestHome home_;
};

TEST_F(UserSessionTest, FirstLaunchIsLoggedOut)
{
    auto session = UserSessionManager::GetInstance();
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_FALSE(session->isAutoLogin());
    ASSERT_TRUE(session->currentUser());
    EXPECT_TRUE(session->currentUser()->UserID.isNil());
    EXPECT_EQ(UserSessionManager::GetInstance(), session);
}

TEST_F(UserSessionTest, SavedUserComesBackAtTheNextLaunchWithoutItsPasswordInTheDefaults)
{
    logIn(userFrom(sampleUser()));
    EXPECT_TRUE(savedFields().isDictionary()) << "the save is on its way to the disk at once";
    launch();

    Value fields = savedFields();
    ASSERT_TRUE(fields.isDictionary());
    EXPECT_EQ(fields["UserID"], Value(2001));
    EXPECT_FALSE(fields.contains("U_Email")) << "nil fields are left out";
    EXPECT_FALSE(fields.contains("U_Password"));
    auto file = fd::readFile(fd::UserDefaults::standard()->path());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find("s3cret-pass"), std::string::npos);
    EXPECT_TRUE(passwordKept());

    auto session = UserSessionManager::GetInstance();
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_TRUE(session->isAutoLogin());
    const auto& user = *session->currentUser();
    EXPECT_EQ(user.UserID, Value(2001));
    EXPECT_EQ(user.U_Password, Value("s3cret-pass"));
    EXPECT_TRUE(user.U_Email.isNil());
    EXPECT_TRUE(user.U_IsActivated);
    ASSERT_EQ(user.Roles.size(), 2u);
    EXPECT_EQ(user.Roles[0]->RoleID, Value(10));
    EXPECT_EQ(user.Roles[1]->R_RoleName, Value("教师"));
    ASSERT_EQ(user.Organizations.size(), 1u);
    EXPECT_EQ(user.Organizations[0]->O_Name, Value("小一班"));
    EXPECT_EQ(fieldsOf(user), fieldsOf(*userFrom(sampleUser())));
}

TEST_F(UserSessionTest, EmptyUserRestoresAsLoggedInWithAnEmptyRecord)
{
    logIn(fd::make<UserLoginResponseObj>());
    EXPECT_FALSE(passwordKept());
    launch();
    auto session = UserSessionManager::GetInstance();
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_TRUE(session->currentUser()->UserID.isNil());
}

TEST_F(UserSessionTest, SavingWithoutAUserStoresNothing)
{
    UserSessionManager::GetInstance()->setCurrentUser(nullptr);
    UserSessionManager::SaveInstance();
    launch();
    EXPECT_TRUE(savedFields().isNil());
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
}

TEST_F(UserSessionTest, CleanLogsOutAndRemovesTheSavedSession)
{
    logIn(userFrom(sampleUser()));
    ASSERT_TRUE(signOut());
    auto session = UserSessionManager::GetInstance();
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_FALSE(session->isAutoLogin());
    EXPECT_TRUE(session->currentUser()->UserID.isNil());
    EXPECT_FALSE(passwordKept());
    EXPECT_TRUE(savedFields().isNil()) << "removed from the file at once";
    launch();
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
}

TEST_F(UserSessionTest, UnreadableSavedSessionsAreDroppedAsLoggedOut)
{
    auto archived = [](const Value& root, std::string_view key) {
        auto bytes = fd::KeyedArchiver::archivedData(root, key);
        EXPECT_TRUE(bytes.ok());
        return Value::data(*bytes);
    };
    const std::pair<const char*, Value> cases[] = {
        {"not an archive", Value::data(std::string_view("garbage bytes"))},
        {"truncated archive", Value::data(std::string_view("TOVK\x01\x05"))},
        {"text instead of data", Value("LoginUser")},
        {"no entry under the key", archived(Value::dictionary({{"UserID", Value(1)}}), "other key")},
        {"not a dictionary", archived(Value::array({Value(1)}), kLoginUserArchiveKey)},
        {"fields of the wrong kind", archived(Value::dictionary({{"Roles", Value("x")}}), kLoginUserArchiveKey)},
    };
    for (const auto& [name, saved] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fd::UserDefaults::standard()->set(kLoginUserDefaultsKey, saved));
        ASSERT_TRUE(sec::Keychain().add({std::string(kLoginUserKeychainService),
                                         std::string(kLoginUserKeychainAccount),
                                         {},
                                         sec::KeychainAccessibility::Always,
                                         {1, 2}}));
        launch();
        auto session = UserSessionManager::GetInstance();
        EXPECT_FALSE(session->isLoggedIn());
        EXPECT_FALSE(session->isAutoLogin());
        EXPECT_TRUE(session->currentUser()->UserID.isNil());
        EXPECT_TRUE(fd::UserDefaults::standard()->object(kLoginUserDefaultsKey).isNil());
        EXPECT_TRUE(savedFields().isNil()) << "the key is removed from the file";
        EXPECT_FALSE(passwordKept());
    }
}

// The next launch restores a saved session while the sign-in it names
// lasts, that is while its keychain item holds the name: a session an
// earlier version saved names none and is restored as before, and given
// a sign-in of its own; one whose sign-in has ended is dropped.
TEST_F(UserSessionTest, ASavedSessionIsRestoredWhileItsSignInLasts)
{
    enum class SignIn { NamedNone, Kept, Deleted, Another };
    struct Case {
        const char* name;
        SignIn signIn;
        bool restored;
    };
    const Case cases[] = {
        {"an earlier version's, naming none", SignIn::NamedNone, true},
        {"its sign-in kept", SignIn::Kept, true},
        {"its sign-in's item deleted", SignIn::Deleted, false},
        {"the item naming another sign-in", SignIn::Another, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logIn(userFrom(sampleUser()));
        launch();
        ASSERT_TRUE(signInKept(savedSignIn()));
        if (c.signIn == SignIn::NamedNone) {
            ASSERT_NO_FATAL_FAILURE(saveAsAnEarlierVersion());
        }
        if (c.signIn == SignIn::Deleted) {
            ASSERT_TRUE(sec::Keychain().remove(signInItem()));
        }
        if (c.signIn == SignIn::Another) {
            ASSERT_TRUE(sec::Keychain().update(signInItem(), std::vector<std::uint8_t>{'x'}));
        }
        launch();

        auto session = UserSessionManager::GetInstance();
        EXPECT_EQ(session->isLoggedIn(), c.restored);
        EXPECT_EQ(session->isAutoLogin(), c.restored);
        EXPECT_EQ(session->currentUser()->UserID, c.restored ? Value(2001) : Value());
        EXPECT_EQ(session->currentUser()->U_Password, c.restored ? Value("s3cret-pass") : Value());
        EXPECT_EQ(savedFields().isDictionary(), c.restored) << "an ended session is dropped";
        EXPECT_EQ(passwordKept(), c.restored);
        if (c.signIn == SignIn::NamedNone) {
            EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return signInKept(savedSignIn()); }));
        }
        ASSERT_TRUE(signOut());
        launch();
    }
}

// The file of the keychain item of exactly this service, account and
// group: named by a digest of the three.
std::filesystem::path itemFile(const sec::KeychainQuery& identity)
{
    sec::Digester d(sec::DigestAlgorithm::SHA256);
    for (const std::string* part : {&identity.service, &identity.account, &identity.accessGroup}) {
        d.update(*part);
        d.update(std::string_view("\0", 1));
    }
    return sec::Keychain().directory() / (sec::toHex(d.final()) + ".item");
}

sec::KeychainQuery passwordItem()
{
    return {std::string(kLoginUserKeychainService), std::string(kLoginUserKeychainAccount), {}};
}

// The start drops a saved session only on a definite answer of the
// keychain: the item it stands on gone (the sign-in's, or an earlier
// version's password's), or naming another sign-in, or its password's
// item damaged. An item that cannot be read or parsed, or a lock that
// cannot be opened, keeps the session and its password's item (the session
// then says that its password could not be read); a file that cannot be
// read or parsed touches no other item. A sign-out then deletes the items,
// a damaged or unreadable one too, and a new sign-in is saved and restored.
TEST_F(UserSessionTest, OnlyADefiniteAnswerOfTheKeychainDropsTheSavedSession)
{
    enum class Saved { ThisVersion, EarlierVersion };
    enum class Damage { Deleted, Garbage, Folder, LockLoop };
    enum class Item { SignIn, Password, Other };
    struct Case {
        const char* name;
        Saved saved;
        Item item;
        Damage damage;
        bool restored;
    };
    const Case cases[] = {
        {"its sign-in's item garbage", Saved::ThisVersion, Item::SignIn, Damage::Garbage, true},
        {"its sign-in's item unreadable", Saved::ThisVersion, Item::SignIn, Damage::Folder, true},
        {"the keychain's lock unopenable", Saved::ThisVersion, Item::Other, Damage::LockLoop, true},
        {"another item unreadable", Saved::ThisVersion, Item::Other, Damage::Folder, true},
        {"another item garbage", Saved::ThisVersion, Item::Other, Damage::Garbage, true},
        {"an earlier version's, its password's item deleted", Saved::EarlierVersion, Item::Password, Damage::Deleted,
         false},
        {"an earlier version's, its password's item garbage", Saved::EarlierVersion, Item::Password, Damage::Garbage,
         false},
        {"an earlier version's, its password's item unreadable", Saved::EarlierVersion, Item::Password, Damage::Folder,
         true},
        {"an earlier version's, the keychain's lock unopenable", Saved::EarlierVersion, Item::Other, Damage::LockLoop,
         true},
        {"an earlier version's, another item unreadable", Saved::EarlierVersion, Item::Other, Damage::Folder, true},
    };
    const sec::KeychainQuery otherItem{"tov.elsewhere", "another", {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logIn(userFrom(sampleUser()));
        launch();
        if (c.saved == Saved::EarlierVersion) {
            ASSERT_NO_FATAL_FAILURE(saveAsAnEarlierVersion());
        }
        fd::flushFileSaves();
        const auto damaged = c.damage == Damage::LockLoop ? sec::Keychain().directory() / ".lock"
                             : c.item == Item::SignIn       ? itemFile(signInItem())
                             : c.item == Item::Password     ? itemFile(passwordItem())
                                                            : itemFile(otherItem);
        std::filesystem::remove(damaged);
        if (c.damage == Damage::Garbage)
            std::ofstream(damaged) << "garbage\n";
        if (c.damage == Damage::Folder)
            std::filesystem::create_directory(damaged);
        // A lock no one can open: a folder in its place would be replaced.
        if (c.damage == Damage::LockLoop)
            std::filesystem::create_symlink(damaged.filename(), damaged);
        launch();

        auto session = UserSessionManager::GetInstance();
        EXPECT_EQ(session->isLoggedIn(), c.restored);
        EXPECT_EQ(session->currentUser()->UserID, c.restored ? Value(2001) : Value());
        const bool passwordReadable = c.item != Item::Password && c.damage != Damage::LockLoop;
        EXPECT_EQ(session->currentUser()->U_Password, c.restored && passwordReadable ? Value("s3cret-pass") : Value());
        EXPECT_EQ(session->passwordUnreadable(), c.restored && !passwordReadable);
        EXPECT_EQ(session->takePasswordLost(), c.item == Item::Password && c.damage == Damage::Garbage);
        fd::flushFileSaves();
        EXPECT_EQ(savedFields()["UserID"], c.restored ? Value(2001) : Value()) << "the saved session is kept";
        EXPECT_EQ(std::filesystem::exists(itemFile(passwordItem())), c.restored) << "its password's item is kept";

        // Without the lock no item can be deleted: mended before the sign-out.
        if (c.damage == Damage::LockLoop)
            std::filesystem::remove(damaged);
        ASSERT_TRUE(signOut());
        fd::flushFileSaves();
        EXPECT_FALSE(std::filesystem::exists(itemFile(passwordItem()))) << "the sign-out deletes the password";
        EXPECT_FALSE(std::filesystem::exists(itemFile(signInItem()))) << "and the sign-in";

        auto again = UserSessionManager::GetInstance();
        again->setCurrentUser(userFrom(sampleUser()));
        again->setIsLoggedIn(true);
        std::optional<fd::ErrorOr<void>> saved;
        UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved) << "a new sign-in is saved";
        launch();
        EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn()) << "and restored";

        ASSERT_TRUE(signOut());
        launch();
        std::filesystem::remove(itemFile(otherItem));
    }
}

// The saved session's keychain items in each state a person may meet them
// in, at a start, at a sign-in and at a sign-out. A start drops a session
// whose password's item is gone or damaged (and says the sign-in must be
// given again), and keeps one whose item cannot be read (and says the
// password could not be read); an unreadable sign-in item keeps the
// session, a gone one is a sign-out. A sign-in replaces whatever holds its
// items' places; a sign-out sticks whatever it finds.
TEST_F(UserSessionTest, TheSessionsItemsInEachStateAtAStartASignInAndASignOut)
{
    enum class Item { Password, SignIn };
    enum class State { Garbage, Absent, NoReadPermission, Folder, Unlistable };
    enum class Start { Restored, PasswordUnreadable, SignedOut, PasswordLost };
    struct Case {
        const char* name;
        Item item;
        State state;
        Start start;
    };
    const Case cases[] = {
        {"the password's item garbage", Item::Password, State::Garbage, Start::PasswordLost},
        {"the password's item absent", Item::Password, State::Absent, Start::PasswordLost},
        {"the password's item not readable (mode 000)", Item::Password, State::NoReadPermission,
         Start::PasswordUnreadable},
        {"a folder in the password's item's place", Item::Password, State::Folder, Start::PasswordUnreadable},
        {"the sign-in's item garbage", Item::SignIn, State::Garbage, Start::Restored},
        {"the sign-in's item absent", Item::SignIn, State::Absent, Start::SignedOut},
        {"the sign-in's item not readable (mode 000)", Item::SignIn, State::NoReadPermission, Start::Restored},
        {"a folder in the sign-in's item's place", Item::SignIn, State::Folder, Start::Restored},
        {"the keychain's folder not listable (mode 0300)", Item::Password, State::Unlistable,
         Start::PasswordUnreadable},
    };
    namespace fs = std::filesystem;
    const fs::path folder = sec::Keychain().directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needsAUser = c.state == State::NoReadPermission || c.state == State::Unlistable;
        if (needsAUser && ::geteuid() == 0) {
            std::cout << "row skipped, as root reads and lists whatever the modes: " << c.name << "\n";
            continue;
        }
        const fs::path place = itemFile(c.item == Item::Password ? passwordItem() : signInItem());
        const auto damage = [&] {
            fd::flushFileSaves();
            fs::create_directories(folder);
            switch (c.state) {
            case State::Garbage: std::ofstream(place) << "garbage\n"; break;
            case State::Absent: fs::remove(place); break;
            case State::NoReadPermission:
                if (!fs::exists(place))
                    std::ofstream(place) << "unread\n";
                fs::permissions(place, fs::perms::none);
                break;
            case State::Folder:
                fs::remove(place);
                fs::create_directories(place / "inner");
                break;
            case State::Unlistable: fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec); break;
            }
        };
        const auto mend = [&] { fs::permissions(folder, fs::perms::owner_all); };

        // At the start.
        logIn(userFrom(sampleUser()));
        launch();
        ASSERT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
        damage();
        launch();
        auto session = UserSessionManager::GetInstance();
        const bool kept = c.start == Start::Restored || c.start == Start::PasswordUnreadable;
        EXPECT_EQ(session->isLoggedIn(), kept);
        EXPECT_EQ(session->currentUser()->UserID, kept ? Value(2001) : Value());
        EXPECT_EQ(session->currentUser()->U_Password, c.start == Start::Restored ? Value("s3cret-pass") : Value());
        EXPECT_EQ(session->passwordUnreadable(), c.start == Start::PasswordUnreadable);
        EXPECT_EQ(session->takePasswordLost(), c.start == Start::PasswordLost);
        EXPECT_FALSE(session->takePasswordLost()) << "said once";
        mend();
        fd::flushFileSaves();
        EXPECT_EQ(savedFields()["UserID"], kept ? Value(2001) : Value()) << "a dropped session is removed";
        if (kept) {
            ASSERT_TRUE(signOut());
        }
        launch();

        // At a sign-in.
        ASSERT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
        damage();
        auto signingIn = UserSessionManager::GetInstance();
        signingIn->setCurrentUser(userFrom(sampleUser()));
        signingIn->setIsLoggedIn(true);
        std::optional<fd::ErrorOr<void>> saved;
        UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved) << "the sign-in is saved: " << saved->error().description();
        mend();
        launch();
        EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn()) << "and restored";
        EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_Password, Value("s3cret-pass"));

        // At a sign-out.
        damage();
        auto signedOut = signOut();
        EXPECT_TRUE(signedOut) << "the sign-out sticks: " << signedOut.error().description();
        EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
        mend();
        fd::flushFileSaves();
        if (c.state != State::Unlistable) {
            EXPECT_FALSE(fs::exists(itemFile(passwordItem()))) << "the sign-out deletes the password";
            EXPECT_FALSE(fs::exists(itemFile(signInItem()))) << "and the sign-in";
        }
        launch();
        EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn()) << "the next start is signed out";
        EXPECT_FALSE(UserSessionManager::GetInstance()->takePasswordLost());
        fd::flushFileSaves();
        fs::remove_all(folder);
    }
}

// Run only as the child of the start without descriptors: the start of
// the session with one descriptor left, which the keychain's lock takes,
// so that the keychain's listing fails; prints the session.
TEST(UserSessionChild, DISABLED_StartsWithOneDescriptorLeft)
{
    (void)fd::UserDefaults::standard(); // read before the descriptors run out, as at a start
    fd::Ref<UserSessionManager> session;
    {
        tov::testing::AllDescriptorsButOne full;
        ASSERT_TRUE(full.filled());
        session = UserSessionManager::GetInstance();
    }
    std::printf("session<<%s passwordUnreadable=%d>>\n", summary(*session).c_str(),
                static_cast<int>(session->passwordUnreadable()));
}

// A start that finds too few descriptors to list the keychain keeps the
// saved session, without its password, and says it could not be read;
// its items are left as they were.
TEST_F(UserSessionTest, AStartWithoutDescriptorsForTheKeychainKeepsTheSession)
{
    logIn(userFrom(sampleUser()));
    launch();
    fd::flushFileSaves();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    tov::testing::TempDir dir;
    auto out = tov::testing::runCommand(
        tov::testing::withoutTypeChecks(dir.path()) + "'" + self +
            "' --gtest_also_run_disabled_tests --gtest_filter=UserSessionChild.DISABLED_StartsWithOneDescriptorLeft",
        "");
    ASSERT_TRUE(out) << "the child failed";
    EXPECT_NE(out->find("session<<loggedIn=1 autoLogin=1\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("passwordUnreadable=1>>"), std::string::npos) << *out;
    launch();
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_Password, Value("s3cret-pass"))
        << "the items are intact";
}

// A sign-out whose removal of the saved session the defaults file refuses,
// as a full disk does, sticks all the same: the next launch is signed out,
// whatever saved the session, and also when another user's sign-in followed
// that the file refused too. Another user's sign-in once there is room comes back.
TEST_F(UserSessionTest, ASignOutSticksThoughTheDefaultsRefuseToDropTheSession)
{
    enum class Before { Nothing, EarlierVersion, FieldEdited };
    enum class After { Nothing, RefusedSignIn, SignInWithRoom };
    struct Case {
        const char* name;
        Before before;
        After after;
        Value restored; // the user id the next launch restores
    };
    const Case cases[] = {
        {"saved by this version", Before::Nothing, After::Nothing, Value()},
        {"saved by an earlier version", Before::EarlierVersion, After::Nothing, Value()},
        {"a field edited since the launch", Before::FieldEdited, After::Nothing, Value()},
        {"another user's sign-in refused too", Before::Nothing, After::RefusedSignIn, Value()},
        {"another user's sign-in once there is room", Before::Nothing, After::SignInWithRoom, Value(2002)},
    };
    fd::DictionaryBuilder otherUser(sampleUser());
    otherUser.set("UserID", Value(2002));
    const Value other = otherUser.build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logIn(userFrom(sampleUser()));
        launch();
        if (c.before == Before::EarlierVersion) {
            ASSERT_NO_FATAL_FAILURE(saveAsAnEarlierVersion());
            launch();
            ASSERT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
            ASSERT_TRUE(tov::testing::runMainLoopUntil([] { return signInKept(savedSignIn()); }));
        }
        if (c.before == Before::FieldEdited) {
            UserSessionManager::GetInstance()->currentUser()->U_NickName = Value("小明妈妈");
            std::optional<fd::ErrorOr<void>> saved;
            UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
            ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
            ASSERT_TRUE(*saved);
            ASSERT_EQ(savedFields()["U_NickName"], Value("小明妈妈"));
        }
        ASSERT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
        {
            fd::flushFileSaves(); // the session is on disk before the writes are refused
            RefusedWrites refused(defaultsLock());
            ASSERT_TRUE(signOut());
            if (c.after == After::RefusedSignIn)
                logIn(userFrom(other));
            fd::flushFileSaves();
            ASSERT_EQ(savedFields()["UserID"], Value(2001)) << "the file kept the session";
        }
        if (c.after == After::SignInWithRoom)
            logIn(userFrom(other));
        launch();

        auto session = UserSessionManager::GetInstance();
        EXPECT_EQ(session->isLoggedIn(), !c.restored.isNil());
        EXPECT_EQ(session->currentUser()->UserID, c.restored);
        EXPECT_EQ(savedFields()["UserID"], c.restored) << "an ended session is dropped once there is room";
        ASSERT_TRUE(signOut());
        launch();
    }
}

// A sign-in whose keychain items cannot be written is not saved: the
// screen is told so, and the next launch is signed out, though the
// defaults took the record.
TEST_F(UserSessionTest, ASignInWhoseKeychainWritesFailIsNotRestored)
{
    {
        std::filesystem::create_directories(sec::Keychain().directory());
        RefusedWrites refused(sec::Keychain().directory() / ".lock");
        auto session = UserSessionManager::GetInstance();
        session->setCurrentUser(userFrom(sampleUser()));
        session->setIsLoggedIn(true);
        std::optional<fd::ErrorOr<void>> saved;
        UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
        EXPECT_FALSE(*saved);
        fd::flushFileSaves();
        ASSERT_EQ(savedFields()["UserID"], Value(2001));
    }
    launch();
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
}

// Two programs on one home, each with its copy of the session: a change
// saved by one is not undone when the other, whose copy is older, saves one
// of its own, and an edit made here does not bring back a session the
// other program signed out of.
TEST_F(UserSessionTest, ASecondProgramsOlderCopyUndoesNothing)
{
    struct Case {
        const char* name;
        const char* other; // what the other program does
        bool otherFirst;   // before this program's change, else after
        Value nickName;    // on disk at the end
        Value relation;
    };
    const Case cases[] = {
        {"the other edits after", "edit", false, Value("小明妈妈"), Value("奶奶")},
        {"the other signed out before", "sign-out", true, Value(), Value()},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logIn(userFrom(sampleUser()));
        launch();
        fd::flushFileSaves(); // the other program reads the disk
        auto other = tov::testing::ChildProcess::start(
            {self, "--gtest_also_run_disabled_tests", "--gtest_filter=UserSessionChild.DISABLED_ActsOnItsCopy"});
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->waitForOutput("restored\n", std::chrono::seconds(30))) << other->output();
        auto othersTurn = [&] {
            other->write(std::string(c.other) + "\n");
            EXPECT_TRUE(other->waitForOutput("done ok\n", std::chrono::seconds(30))) << other->output();
            EXPECT_EQ(other->wait(), 0) << other->output();
        };

        auto session = UserSessionManager::GetInstance();
        ASSERT_TRUE(session->isLoggedIn());
        if (c.otherFirst)
            othersTurn();
        session->currentUser()->U_NickName = Value("小明妈妈");
        std::optional<fd::ErrorOr<void>> saved;
        UserSessionManager::SaveInstance([&](fd::ErrorOr<void> result) { saved = std::move(result); });
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved);
        if (!c.otherFirst)
            othersTurn();

        const Value fields = savedFields();
        EXPECT_EQ(fields["U_NickName"], c.nickName) << fields.description();
        EXPECT_EQ(fields["U_RelationName"], c.relation) << fields.description();
        EXPECT_EQ(fields["UserID"], c.nickName.isNil() ? Value() : Value(2001)) << fields.description();
        ASSERT_TRUE(signOut());
        launch();
    }
}

TEST_F(UserSessionTest, TheUnusedSecondSingletonHasNoUser)
{
    auto other = UserSessionManager::Instance();
    EXPECT_EQ(other, UserSessionManager::Instance());
    EXPECT_NE(other, UserSessionManager::GetInstance());
    EXPECT_FALSE(other->currentUser());
    EXPECT_FALSE(other->isLoggedIn());
    EXPECT_FALSE(other->isAutoLogin());
}

// The whole road: a real login against the development server, the save,
// then new processes of the program.
class UserSessionLaunches : public tov::testing::ApiRoadTest {
protected:
    void SetUp() override
    {
        ApiRoadTest::SetUp();
        fd::UserDefaults::resetStandardForTesting();
        UserSessionManager::resetForTesting();
    }
    void TearDown() override
    {
        UserSessionManager::resetForTesting();
        fd::UserDefaults::resetStandardForTesting();
        ApiRoadTest::TearDown();
    }
};

TEST_F(UserSessionLaunches, LoginSurvivesTheLaunchAndCleanDoesNot)
{
    EXPECT_EQ(nextLaunch().substr(0, 24), "loggedIn=0 autoLogin=0\n{");

    auto delivery =
        deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, "13800000004", "123456"); });
    ASSERT_TRUE(delivery.result.ok());
    auto reply = std::dynamic_pointer_cast<UserLoginResponse>(delivery.result.value());
    ASSERT_TRUE(reply && reply->Obj);
    ASSERT_EQ(reply->Obj->Roles.size(), 2u);
    auto session = UserSessionManager::GetInstance();
    session->setCurrentUser(reply->Obj);
    session->setIsLoggedIn(true);
    session->setIsAutoLogin(true);
    UserSessionManager::SaveInstance();
    fd::UserDefaults::resetStandardForTesting(); // as at this process's exit,
    fd::flushFileSaves();                        // which writes what was saved in the background

    auto file = fd::readFile(fd::UserDefaults::standard()->path());
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("LoginUser"), std::string::npos);
    EXPECT_EQ(file->find("123456"), std::string::npos) << "no password in the defaults file";
    std::size_t items = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sec::Keychain().directory())) {
        struct stat info {};
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        ++items;
    }
    EXPECT_GE(items, 1u);

    UserSessionManager::resetForTesting();
    std::string expected = "loggedIn=1 autoLogin=1\n" + fieldsOf(*reply->Obj).description();
    EXPECT_EQ(nextLaunch(), expected);

    ASSERT_TRUE(signOut());
    std::string after = nextLaunch();
    EXPECT_EQ(after.substr(0, 24), "loggedIn=0 autoLogin=0\n{") << after;
    EXPECT_EQ(after, "loggedIn=0 autoLogin=0\n" + fieldsOf(UserLoginResponseObj()).description());
}

} // namespace
