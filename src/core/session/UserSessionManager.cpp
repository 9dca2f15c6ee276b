// Saving, restoring and clearing the login session.
#include "core/session/UserSessionManager.h"

#include "core/Tool.h"
#include "core/session/KeychainSecret.h"
#include "dispatch/Main.h"
#include "foundation/FileSaver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "storage/SqliteHelper.h"

#include <map>
#include <mutex>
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
    if (password.isNilOrNull()) {
        loginPasswordSecret().remove();
        return {};
    }
    auto bytes = fd::KeyedArchiver::archivedData(password);
    auto kept = bytes ? loginPasswordSecret().store(*bytes) : fd::ErrorOr<void>(bytes.error());
    if (!kept)
        fd::logWarning("session: password not kept: %s", kept.error().description().c_str());
    return kept;
}

fd::Value keptPassword()
{
    auto bytes = loginPasswordSecret().load();
    if (!bytes)
        return {};
    auto password = fd::KeyedUnarchiver::unarchive(*bytes);
    return password ? *password : fd::Value();
}

// The saved user's fields, or an error when the saved data cannot be read.
fd::ErrorOr<fd::Value> savedFields(const fd::Value& saved)
{
    if (!saved.isData())
        return fd::Error(fd::kArchiveErrorDomain, static_cast<long>(fd::ArchiveError::NotAnArchive));
    auto unarchiver = TOV_TRY(fd::KeyedUnarchiver::open(saved.bytes()));
    fd::Value fields = unarchiver.decodeObject(kLoginUserArchiveKey);
    if (const fd::Error* error = unarchiver.error())
        return *error;
    if (!fields.isDictionary())
        return fd::Error(fd::kArchiveErrorDomain, static_cast<long>(fd::ArchiveError::Corrupt));
    return fields;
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

void removeSavedSession()
{
    if (auto removed = Tool::saveUserDefault(fd::Value(), kLoginUserDefaultsKey); !removed)
        fd::logWarning("session: saved session not removed: %s", removed.error().description().c_str());
    loginPasswordSecret().remove();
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
    fd::Value saved = fd::UserDefaults::standard()->object(kLoginUserDefaultsKey);
    if (saved.isNil()) {
        loginPasswordSecret().remove(); // left over from a save whose defaults never reached the disk
        return;
    }
    auto fields = savedFields(saved);
    fd::ErrorOr<fd::Ref<UserLoginResponseObj>> user = fd::Error();
    if (fields) {
        fd::DictionaryBuilder withPassword(*fields);
        if (fd::Value password = keptPassword(); !password.isNil())
            withPassword.set(kPasswordField, password);
        user = QandelEntityProtocol::build<UserLoginResponseObj>(withPassword.build());
    }
    if (!fields || !user) {
        const fd::Error& error = fields ? user.error() : fields.error();
        fd::logWarning("session: the saved session cannot be read and is dropped: %s", error.description().c_str());
        removeSavedSession();
        return;
    }
    currentUser_ = std::move(*user);
    if (auto restored = sessionFieldsOf(*currentUser_))
        saved_ = std::make_shared<const SessionFields>(std::move(*restored));
    isAutoLogin_ = true;
    isLoggedIn_ = true;
}

namespace {

bool sameUser(const fd::Value& fields, const fd::Value& other)
{
    return fields["UserID"].stringValue() == other["UserID"].stringValue();
}

// The saved record's change: the whole record for a new session, else the
// fields that changed since the last save, over the record as the file has
// it then (another program's changes to the others stay). A record of
// another user there, or none, is another program's sign-in or sign-out: an
// edit leaves it. Nothing when no field changed.
fd::UserDefaults::ValueEdit sessionEdit(const SessionFields& now, const SessionFields* before)
{
    if (!before || !sameUser(now.fields, before->fields)) {
        return [fields = now.fields](const fd::Value&) -> fd::ErrorOr<fd::Value> {
            return fd::Value::data(TOV_TRY(fd::KeyedArchiver::archivedData(fields, kLoginUserArchiveKey)));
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
        auto fields = savedFields(saved);
        if (!fields || !sameUser(*fields, mine))
            return saved;
        fd::DictionaryBuilder edited(*fields);
        for (std::size_t i = 0; i < changed.count(); ++i)
            edited.set(changed.entryAt(i).key.text(), changed.entryAt(i).value);
        for (const std::string& name : removed)
            edited.remove(name);
        return fd::Value::data(TOV_TRY(fd::KeyedArchiver::archivedData(edited.build(), kLoginUserArchiveKey)));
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

// The record's changes in the defaults and the password in the keychain, queued for the disk.
fd::ErrorOr<void> queueSession(const SessionFields& now, const SessionFields* before)
{
    if (!samePassword(now, before))
        TOV_TRY(keepPassword(now.password));
    fd::UserDefaults::ValueEdit edit = sessionEdit(now, before);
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

void UserSessionManager::CleanInstance()
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserSessionManager> session = GetInstance();
    session->setCurrentUser(fd::make<UserLoginResponseObj>());
    session->setIsLoggedIn(false);
    session->setIsAutoLogin(false);
    session->saved_.reset();
    ++session->signOuts_;
    removeSavedSession();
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
