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

#include <mutex>

namespace tov {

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
    isAutoLogin_ = true;
    isLoggedIn_ = true;
}

namespace {

// The user's fields in the defaults and the password in the keychain, queued for the disk.
fd::ErrorOr<void> queueSession(const UserLoginResponseObj& user)
{
    fd::DictionaryBuilder fields;
    fd::Value password;
    for (const fd::Property* property : user.objectClass()->properties()) {
        fd::Value value = property->get(user);
        if (value.isNil())
            continue;
        if (property->name() == kPasswordField) {
            password = value;
            continue;
        }
        fields.set(property->name(), value);
    }
    auto archive = TOV_TRY(fd::KeyedArchiver::archivedData(fields.build(), kLoginUserArchiveKey));
    TOV_TRY(keepPassword(password));
    return Tool::saveUserDefault(fd::Value::data(archive), kLoginUserDefaultsKey);
}

} // namespace

void UserSessionManager::SaveInstance(std::function<void(fd::ErrorOr<void>)> saved)
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserLoginResponseObj> user = GetInstance()->currentUser();
    fd::whenSavesWritten(
        [&] {
            fd::ErrorOr<void> queued = user ? queueSession(*user) : fd::ErrorOr<void>();
            if (!queued)
                fd::logWarning("session: not saved: %s", queued.error().description().c_str());
            return queued;
        },
        std::move(saved));
}

void UserSessionManager::CleanInstance()
{
    TOV_ASSERT_MAIN();
    fd::Ref<UserSessionManager> session = GetInstance();
    session->setCurrentUser(fd::make<UserLoginResponseObj>());
    session->setIsLoggedIn(false);
    session->setIsAutoLogin(false);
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
