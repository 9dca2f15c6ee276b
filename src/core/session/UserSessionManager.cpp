// Saving, restoring and clearing the login session.
#include "core/session/UserSessionManager.h"

#include "core/Tool.h"
#include "core/session/KeychainSecret.h"
#include "dispatch/Main.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/StorageTrouble.h"
#include "foundation/UserDefaults.h"
#include "security/Keychain.h"
#include "security/Random.h"
#include "storage/SqliteHelper.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tov {

// A record as saved: its non-nil fields by name, the password apart, and
// each field's archive, by which a save finds what changed since the last.
struct SessionFields {
    fd::Value fields;
    fd::Value password;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> archived;
};

namespace {

constexpr std::string_view kPasswordField = "U_Password";

std::mutex& classLock()
{
    static std::mutex lock;
    return lock;
}

fd::Ref<UserSessionManager>& shared()
{
    static fd::Ref<UserSessionManager> session;
    return session;
}

const KeychainSecret& loginPasswordSecret()
{
    static const KeychainSecret secret{std::string(kLoginUserKeychainService), std::string(kLoginUserKeychainAccount)};
    return secret;
}

fd::ErrorOr<void> keepPassword(const fd::Value& password)
{
    if (password.isNilOrNull())
        return loginPasswordSecret().remove();
    auto bytes = fd::KeyedArchiver::archivedData(password);
    auto kept = bytes ? loginPasswordSecret().store(*bytes) : fd::ErrorOr<void>(bytes.error());
    if (!kept)
        fd::logWarning("session: password not kept: %s", kept.error().description().c_str());
    return kept;
}

// Names the saved session's sign-in while it lasts.
const KeychainSecret& signInSecret()
{
    static const KeychainSecret secret{std::string(kLoginUserKeychainService), std::string(kLoginUserSignInAccount)};
    return secret;
}

// A new sign-in's name, its keychain item queued for the disk.
fd::ErrorOr<std::string> startSignIn()
{
    std::string name = TOV_TRY(sec::newUuidString());
    auto kept = signInSecret().store(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    if (!kept) {
        fd::logWarning("session: sign-in not kept: %s", kept.error().description().c_str());
        return kept.error();
    }
    return name;
}

// What the keychain says of a saved session: only a definite answer ends it.
enum class Lasts { Yes, No, Unknown };

// Whether the item holds `name`, or, when no name is asked, is there at all.
Lasts itemHolds(const KeychainSecret& secret, std::optional<std::string_view> name)
{
    auto kept = secret.lookUp();
    if (!kept) {
        fd::logWarning("session: the keychain cannot be read: %s", kept.error().description().c_str());
        return Lasts::Unknown;
    }
    if (!*kept)
        return Lasts::No;
    const std::string_view held(reinterpret_cast<const char*>((*kept)->data()), (*kept)->size());
    return !name || held == *name ? Lasts::Yes : Lasts::No;
}

Lasts signInLasts(std::string_view name)
{
    return itemHolds(signInSecret(), name);
}

// The saved password as its keychain item has it: there (Yes), gone or
// damaged (No: no start can have it), or unknown, when the item cannot be read.
struct KeptPassword {
    Lasts lasts = Lasts::No;
    fd::Value password;
};

KeptPassword keptPassword()
{
    auto bytes = loginPasswordSecret().lookUp();
    if (!bytes) {
        const fd::Error& error = bytes.error();
        fd::logWarning("session: the password cannot be read: %s", error.description().c_str());
        const bool damaged = error.domain() == sec::kKeychainErrorDomain &&
                             error.code() == static_cast<long>(sec::KeychainStatus::Decode);
        return {damaged ? Lasts::No : Lasts::Unknown, {}};
    }
    if (!*bytes)
        return {};
    auto password = fd::KeyedUnarchiver::unarchive(**bytes);
    if (!password || password->isNilOrNull()) {
        fd::logWarning("session: the password's keychain item is damaged");
        return {};
    }
    return {Lasts::Yes, *password};
}

// A saved session: the user's fields and the name of its sign-in, empty
// when an earlier version saved it.
struct SavedSession {
    fd::Value fields;
    std::string signIn;
};

// The saved session, or an error when the saved data cannot be read.
fd::ErrorOr<SavedSession> savedSession(const fd::Value& saved)
{
    if (!saved.isData())
        return fd::Error(fd::kArchiveErrorDomain, static_cast<long>(fd::ArchiveError::NotAnArchive));
    auto unarchiver = TOV_TRY(fd::KeyedUnarchiver::open(saved.bytes()));
    fd::Value fields = unarchiver.decodeObject(kLoginUserArchiveKey);
    fd::Value signIn = unarchiver.decodeObject(kLoginUserSignInKey);
    if (const fd::Error* error = unarchiver.error())
        return *error;
    if (!fields.isDictionary() || !(signIn.isNil() || signIn.isText()))
        return fd::Error(fd::kArchiveErrorDomain, static_cast<long>(fd::ArchiveError::Corrupt));
    return SavedSession{std::move(fields), signIn.isNil() ? std::string() : std::string(signIn.text())};
}

// Whether the record signs in to the servers, with a login name and so a password.
bool signsIn(const fd::Value& fields)
{
    return !fields["U_LoginName"].stringValue().empty();
}

// An earlier version's session, naming no sign-in, lasts while its
// password's item does: the earlier versions wrote that item with each
// sign-in they saved, and every version's sign-out deletes it, this one's
// first. Without it the session was signed out of on a disk too full to
// drop it from the defaults (or the item was never written, and the session
// has no password to sign in to the servers with).
Lasts sessionLasts(const SavedSession& session)
{
    if (session.signIn.empty())
        return itemHolds(loginPasswordSecret(), std::nullopt);
    return signInLasts(session.signIn);
}

fd::ErrorOr<fd::Value> archivedSession(const fd::Value& fields, std::string_view signIn)
{
    fd::KeyedArchiver archiver;
    archiver.encodeObject(fields, kLoginUserArchiveKey);
    if (!signIn.empty())
        archiver.encodeObject(fd::Value(signIn), kLoginUserSignInKey);
    return fd::Value::data(TOV_TRY(archiver.finishEncoding()));
}

fd::ErrorOr<SessionFields> sessionFieldsOf(const UserLoginResponseObj& user)
{
    SessionFields out;
    fd::DictionaryBuilder fields;
    for (const fd::Property* property : user.objectClass()->properties()) {
        fd::Value value = property->get(user);
        if (value.isNil())
            continue;
        out.archived.insert_or_assign(property->name(), TOV_TRY(fd::KeyedArchiver::archivedData(value)));
        if (property->name() == kPasswordField)
            out.password = std::move(value);
        else
            fields.set(property->name(), std::move(value));
    }
    out.fields = fields.build();
    return out;
}

// What a start makes of the saved session.
struct Restoring {
    enum class Outcome {
        None,         // none saved
        SignedOut,    // its sign-in ended: dropped
        Unreadable,   // dropped
        PasswordLost, // its password's item gone or damaged: dropped, to be signed in again
        Kept,
    };
    Outcome outcome = Outcome::None;
    SavedSession session = {};
    KeptPassword password = {};
    fd::Error error = {}; // why Unreadable
};

Restoring restoring(const fd::Value& saved)
{
    using Outcome = Restoring::Outcome;
    if (saved.isNil())
        return {};
    auto session = savedSession(saved);
    if (!session)
        return {.outcome = Outcome::Unreadable, .error = session.error()};
    const Lasts lasts = sessionLasts(*session);
    if (lasts == Lasts::No)
        return {.outcome = Outcome::SignedOut};
    if (lasts == Lasts::Unknown)
        fd::logWarning("session: the saved session is kept, though whether it was signed out of is unknown");
    // Every version's sign-out deletes the password's item first: without it
    // (or with it damaged) the session cannot sign in, and is not kept silently.
    KeptPassword password = keptPassword();
    if (password.lasts == Lasts::No && signsIn(session->fields))
        return {.outcome = Outcome::PasswordLost, .session = std::move(*session)};
    return {.outcome = Outcome::Kept, .session = std::move(*session), .password = std::move(password)};
}

// Whether the keychain shows a saved session: its sign-in's item, or an
// earlier version's password item.
bool keychainHoldsASession()
{
    return itemHolds(signInSecret(), std::nullopt) == Lasts::Yes ||
           itemHolds(loginPasswordSecret(), std::nullopt) == Lasts::Yes;
}

// The saved session as the defaults file has it now (or will, once its
// queued saves are written).
fd::Value savedOnDisk()
{
    auto bytes = fd::readFile(fd::UserDefaults::standard()->path());
    auto plist = bytes ? fd::PropertyList::parse(*bytes) : fd::ErrorOr<fd::Value>(fd::Value());
    return plist && plist->isDictionary() ? (*plist)[kLoginUserDefaultsKey] : fd::Value();
}

bool sameUser(const fd::Value& fields, const fd::Value& other)
{
    return fields["UserID"].stringValue() == other["UserID"].stringValue();
}

// Whether the defaults can take the session's save now. While their file
// cannot be read, the session it holds is unknown: none of a session's
// keychain items is written or removed then, lest that session lose them.
fd::ErrorOr<void> defaultsTakeSaves()
{
    auto synchronized = fd::UserDefaults::standard()->synchronize();
    if (!synchronized)
        fd::logWarning("session: the settings cannot be read: %s", synchronized.error().description().c_str());
    return synchronized;
}

// Removes the saved session, the keychain items first: deleting them takes
// no free space, and without the sign-in's item the saved session is not
// restored, should the defaults file not be rewritten. `done`, when given,
// is called on the main thread once the writes are done, with their first
// failure.
void removeSavedSession(std::function<void(fd::ErrorOr<void>)> done = {})
{
    auto failure = std::make_shared<std::optional<fd::Error>>();
    fd::whenSavesWritten(
        // Each goes on whatever the others answer; a write is waited for however those went.
        [&]() -> fd::ErrorOr<void> {
            if (auto readable = defaultsTakeSaves(); !readable) {
                *failure = readable.error();
                return {};
            }
            for (auto removed : {signInSecret().remove(), loginPasswordSecret().remove(),
                                 Tool::saveUserDefault(fd::Value(), kLoginUserDefaultsKey)}) {
                if (!removed && !*failure)
                    *failure = removed.error();
            }
            return {};
        },
        [failure, done = std::move(done)](fd::ErrorOr<void> written) {
            if (!*failure && !written)
                *failure = written.error();
            if (*failure)
                fd::logWarning("session: saved session not removed: %s", (*failure)->description().c_str());
            if (done)
                done(*failure ? fd::ErrorOr<void>(**failure) : fd::ErrorOr<void>());
        });
}

// Gives an earlier version's saved session a sign-in, so that its sign-out
// sticks as well. The defaults name the sign-in only once its item is
// written, and only while they still hold that session unnamed.
void nameEarlierSession(const fd::Value& fields)
{
    auto name = std::make_shared<std::string>();
    auto named = [fields, name](fd::ErrorOr<void> kept) {
        if (!kept || signInLasts(*name) != Lasts::Yes)
            return; // not written, or signed out meanwhile
        auto edited = fd::UserDefaults::standard()->editAndSynchronize(
            kLoginUserDefaultsKey, [fields, name = *name](const fd::Value& saved) -> fd::ErrorOr<fd::Value> {
                auto session = savedSession(saved);
                if (!session || !session->signIn.empty() || !sameUser(session->fields, fields))
                    return saved;
                return archivedSession(session->fields, name);
            });
        if (!edited)
            fd::logWarning("session: the saved session was not named: %s", edited.error().description().c_str());
    };
    fd::whenSavesWritten(
        [&]() -> fd::ErrorOr<void> {
            *name = TOV_TRY(startSignIn());
            return {};
        },
        std::move(named));
}

} // namespace

UserSessionManager::UserSessionManager() : currentUser_(fd::make<UserLoginResponseObj>()) {}

fd::Ref<UserSessionManager> UserSessionManager::GetInstance()
{
    std::lock_guard lock(classLock());
    fd::Ref<UserSessionManager>& session = shared();
    if (session)
        return session;
    session = fd::make<UserSessionManager>();
    session->restore();
    // The application store keeps its rows per signed-in user.
    SqliteHelper::setCurrentUserIdSource([] {
        const fd::Ref<UserLoginResponseObj>& user = GetInstance()->currentUser();
        return user ? user->UserID : fd::Value();
    });
    return session;
}

void UserSessionManager::restore()
{
    using Outcome = Restoring::Outcome;
    const fd::Ref<fd::UserDefaults> defaults = fd::UserDefaults::standard();
    const std::optional<fd::Error> loadError = defaults->loadError();
    const bool keptAside = loadError && loadError->userInfo()[fd::kCorruptCopyPathKey].isText();
    if (loadError && !keptAside) {
        fd::logError("session: the settings cannot be read, so neither can the saved session: %s",
                     loadError->description().c_str());
        settingsUnreadable_ = loadError;
        return;
    }
    Restoring start = restoring(defaults->object(kLoginUserDefaultsKey));
    fd::ErrorOr<fd::Ref<UserLoginResponseObj>> user = fd::Error();
    if (start.outcome == Outcome::Kept) {
        fd::DictionaryBuilder withPassword(start.session.fields);
        if (!start.password.password.isNil())
            withPassword.set(kPasswordField, start.password.password);
        user = QandelEntityProtocol::build<UserLoginResponseObj>(withPassword.build());
        if (!user)
            start.outcome = Outcome::Unreadable, start.error = user.error();
    }
    switch (start.outcome) {
    case Outcome::None:
        // The damaged file kept aside held the session the keychain still names.
        if (keptAside && keychainHoldsASession()) {
            fd::logWarning("session: the saved session went with the damaged settings file");
            sessionDamaged_ = true;
            removeSavedSession();
            return;
        }
        (void)loginPasswordSecret().remove(); // left over from a save whose defaults never reached the disk
        return;
    case Outcome::SignedOut:
        fd::logWarning("session: the saved session was signed out of and is dropped");
        removeSavedSession();
        return;
    case Outcome::Unreadable:
        // Told as a damaged file is.
        fd::logError("session: the saved session in \"%s\" cannot be read and is dropped: %s",
                     defaults->path().c_str(), start.error.description().c_str());
        fd::reportStorageTrouble(fd::StorageTrouble::Damaged);
        sessionDamaged_ = true;
        removeSavedSession();
        return;
    case Outcome::PasswordLost:
        fd::logWarning("session: the saved session's password is gone or damaged; it is dropped");
        passwordLost_ = true;
        signInAgainName_ = start.session.fields["U_LoginName"].stringValue();
        removeSavedSession();
        return;
    case Outcome::Kept: break;
    }
    currentUser_ = std::move(*user);
    if (auto restored = sessionFieldsOf(*currentUser_))
        saved_ = std::make_shared<const SessionFields>(std::move(*restored));
    isAutoLogin_ = true;
    isLoggedIn_ = true;
    passwordUnreadable_ = start.password.lasts == Lasts::Unknown && signsIn(start.session.fields);
    if (start.session.signIn.empty())
        nameEarlierSession(start.session.fields);
}

namespace {

bool isNewSession(const SessionFields& now, const SessionFields* before)
{
    return !before || !sameUser(now.fields, before->fields);
}

// The saved record's change: the whole record for a new session, under its
// sign-in, else the fields that changed since the last save, over the
// record as the file has it then (another program's changes to the others
// stay, and so does the sign-in it names). A record of another user there,
// or none, is another program's sign-in or sign-out: an edit leaves it.
// Nothing when no field changed.
fd::UserDefaults::ValueEdit sessionEdit(const SessionFields& now, const SessionFields* before, std::string signIn)
{
    if (isNewSession(now, before)) {
        return [fields = now.fields, signIn = std::move(signIn)](const fd::Value&) {
            return archivedSession(fields, signIn);
        };
    }
    fd::DictionaryBuilder changed;
    std::vector<std::string> removed;
    for (const auto& [name, bytes] : now.archived) {
        auto old = before->archived.find(name);
        if (name != kPasswordField && (old == before->archived.end() || old->second != bytes))
            changed.set(name, now.fields[name]);
    }
    for (const auto& [name, bytes] : before->archived) {
        if (name != kPasswordField && !now.archived.contains(name))
            removed.push_back(name);
    }
    if (changed.size() == 0 && removed.empty())
        return nullptr;
    return [mine = now.fields, changed = changed.build(),
            removed = std::move(removed)](const fd::Value& saved) -> fd::ErrorOr<fd::Value> {
        auto session = savedSession(saved);
        if (!session || !sameUser(session->fields, mine))
            return saved;
        fd::DictionaryBuilder edited(session->fields);
        for (std::size_t i = 0; i < changed.count(); ++i)
            edited.set(changed.entryAt(i).key.text(), changed.entryAt(i).value);
        for (const std::string& name : removed)
            edited.remove(name);
        return archivedSession(edited.build(), session->signIn);
    };
}

bool samePassword(const SessionFields& now, const SessionFields* before)
{
    if (!before)
        return false;
    auto mine = now.archived.find(kPasswordField);
    auto old = before->archived.find(kPasswordField);
    if (mine == now.archived.end() || old == before->archived.end())
        return mine == now.archived.end() && old == before->archived.end();
    return mine->second == old->second;
}

// The record's changes in the defaults, and in the keychain a new session's
// sign-in and the password, queued for the disk.
fd::ErrorOr<void> queueSession(const SessionFields& now, const SessionFields* before)
{
    TOV_TRY(defaultsTakeSaves());
    std::string signIn;
    if (isNewSession(now, before))
        signIn = TOV_TRY(startSignIn());
    if (!samePassword(now, before))
        TOV_TRY(keepPassword(now.password));
    fd::UserDefaults::ValueEdit edit = sessionEdit(now, before, std::move(signIn));
    if (!edit)
        return {};
    return fd::UserDefaults::standard()->editAndSynchronize(kLoginUserDefaultsKey, std::move(edit));
}

} // namespace

void UserSessionManager::SaveInstance(std::function<void(fd::ErrorOr<void>)> saved)
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserSessionManager> session = GetInstance();
    fd::Ref<UserLoginResponseObj> user = session->currentUser();
    auto now = user ? sessionFieldsOf(*user) : fd::ErrorOr<SessionFields>(fd::Error());
    auto done = [session, saved = std::move(saved), now, signOuts = session->signOuts_](fd::ErrorOr<void> result) {
        if (!result)
            fd::logWarning("session: not saved: %s", result.error().description().c_str());
        // What the disk has now, unless a sign-out came meanwhile.
        else if (now && signOuts == session->signOuts_)
            session->saved_ = std::make_shared<const SessionFields>(*now);
        if (saved)
            saved(result);
    };
    if (!user) {
        dispatch::performOnMain([done = std::move(done)] { done({}); });
        return;
    }
    fd::whenSavesWritten(
        [&]() -> fd::ErrorOr<void> {
            if (!now)
                return now.error();
            return queueSession(*now, session->saved_.get());
        },
        std::move(done));
}

void UserSessionManager::CleanInstance(std::function<void(fd::ErrorOr<void>)> done)
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserSessionManager> session = GetInstance();
    const fd::Value userId = session->currentUser() ? session->currentUser()->UserID : fd::Value();
    removeSavedSession([session, userId, done = std::move(done)](fd::ErrorOr<void> removed) {
        // Stuck once the next start would not restore this user's session, as that start decides.
        Restoring next = restoring(savedOnDisk());
        if (next.outcome == Restoring::Outcome::Kept &&
            sameUser(next.session.fields, fd::Value::dictionary({{"UserID", userId}}))) {
            fd::logWarning("session: the sign-out did not stick; still signed in");
            // What the disk holds, in place of the removal this process saw.
            (void)fd::UserDefaults::standard()->synchronize();
            if (done)
                done(removed ? sec::keychainError(sec::KeychainStatus::IO) : removed);
            return;
        }
        session->endInMemory();
        if (done)
            done({});
    });
}

void UserSessionManager::DropInstance(std::function<void(fd::ErrorOr<void>)> done)
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserSessionManager> session = GetInstance();
    const fd::Ref<UserLoginResponseObj> user = session->currentUser();
    const std::string loginName = user ? user->U_LoginName.stringValue() : std::string();
    session->endInMemory();
    session->signInAgainName_ = loginName;
    removeSavedSession(std::move(done));
}

void UserSessionManager::endInMemory()
{
    setCurrentUser(fd::make<UserLoginResponseObj>());
    setIsLoggedIn(false);
    setIsAutoLogin(false);
    saved_.reset();
    ++signOuts_;
}

fd::Ref<UserSessionManager> UserSessionManager::Instance()
{
    std::lock_guard lock(classLock());
    static fd::Ref<UserSessionManager> other;
    if (!other) {
        other = fd::make<UserSessionManager>();
        other->setCurrentUser(nullptr);
    }
    return other;
}

void UserSessionManager::resetForTesting()
{
    std::lock_guard lock(classLock());
    shared().reset();
}

} // namespace tov
