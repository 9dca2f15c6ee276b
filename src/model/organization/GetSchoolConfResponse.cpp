// The shared school configuration: made once, from the saved form when there is one.
#include "model/organization/GetSchoolConfResponse.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"

#include <mutex>

namespace tov {

namespace {

// The archive key of the saved form's root dictionary.
constexpr std::string_view kSavedFormRootKey = "Zstc Cxh Qsjgi";

// Guards the shared pointer, not the fields of the object behind it, so changes to Obj still rely
// on staying on one thread. The mutex is not recursive: code holding it must not call GetInstance,
// Instance or another function that locks it.
std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}

fd::Ref<GetSchoolConfResponse>& sharedInstance()
{
    static fd::Ref<GetSchoolConfResponse> instance;
    return instance;
}

} // namespace

fd::ErrorOr<fd::Ref<GetSchoolConfResponse>> GetSchoolConfResponse::fromSavedForm(std::span<const std::uint8_t> bytes)
{
    auto root = TOV_TRY(fd::KeyedUnarchiver::unarchive(bytes, kSavedFormRootKey));
    if (!root.isDictionary())
        return recordError("GetSchoolConfResponse: the saved form holds no dictionary");
    auto conf = std::make_shared<GetSchoolConfResponse>();
    // Only Obj is restored; Error and Property stay as a new record has them.
    conf->Obj = root["Obj"].objectAs<GetSchoolConfResponseObj>();
    return conf;
}

fd::Ref<GetSchoolConfResponse> GetSchoolConfResponse::GetInstance()
{
    std::lock_guard guard(sharedLock());
    fd::Ref<GetSchoolConfResponse>& shared = sharedInstance();
    // Whichever accessor runs first decides the content. If Instance() has already made the empty
    // object, this returns it and the saved form is not read.
    if (shared)
        return shared;
    // The empty object is stored first, so the early returns for a missing or unreadable saved
    // form leave every later caller sharing the same one.
    shared = std::make_shared<GetSchoolConfResponse>();
    fd::Value saved = fd::UserDefaults::standard()->data(kUserDefaultsKey);
    if (saved.isNil())
        return shared;
    auto restored = fromSavedForm(saved.bytes());
    if (!restored) {
        fd::logWarning("GetSchoolConf: the saved configuration is unreadable: %s",
                restored.error().localizedDescription().c_str());
        return shared;
    }
    // The lock is still held, so no other caller can have received the empty object replaced here.
    shared = restored.value();
    return shared;
}

fd::Ref<GetSchoolConfResponse> GetSchoolConfResponse::Instance()
{
    std::lock_guard guard(sharedLock());
    fd::Ref<GetSchoolConfResponse>& shared = sharedInstance();
    if (!shared)
        shared = std::make_shared<GetSchoolConfResponse>();
    return shared;
}

void GetSchoolConfResponse::SaveInstance()
{
    fd::Ref<GetSchoolConfResponse> shared;
    {
        // The lock covers only the copying of the reference; the copy keeps the object alive while
        // it is archived and stored without blocking other callers.
        std::lock_guard guard(sharedLock());
        shared = sharedInstance();
    }
    if (!shared)
        return;
    // The fields the class declares itself; the envelope is not saved.
    fd::DictionaryBuilder fields;
    // For this class that means Obj alone, stored under the name that fromSavedForm looks up. Nil
    // values are left out, and the dictionary is written even if it ends up empty.
    for (const fd::Property& property : staticClass().ownProperties()) {
        fd::Value value = property.get(*shared);
        if (!value.isNil())
            fields.set(property.name(), std::move(value));
    }
    auto archive = fd::KeyedArchiver::archivedData(fields.build(), kSavedFormRootKey);
    if (!archive) {
        fd::logWarning("GetSchoolConf: not saved: %s", archive.error().description().c_str());
        return;
    }
    if (auto stored = fd::UserDefaults::standard()->set(kUserDefaultsKey, fd::Value::data(*archive)); !stored)
        fd::logWarning("GetSchoolConf: not saved: %s", stored.error().description().c_str());
}

void GetSchoolConfResponse::CleanInstance()
{
    fd::Ref<fd::UserDefaults> defaults = fd::UserDefaults::standard();
    defaults->remove(kUserDefaultsKey);
    // Synchronizing here pushes the removal out now instead of leaving it to a later write; a
    // failure is only logged.
    if (auto written = defaults->synchronize(); !written)
        fd::logWarning("GetSchoolConf: not cleaned: %s", written.error().description().c_str());
}

void GetSchoolConfResponse::forgetInstance()
{
    // This runs before the lock is taken because it touches only the user defaults, not the shared
    // pointer.
    CleanInstance();
    std::lock_guard guard(sharedLock());
    // The same object stays shared: whoever holds it sees the switches go.
    if (const fd::Ref<GetSchoolConfResponse>& shared = sharedInstance())
        shared->Obj = nullptr;
}

void GetSchoolConfResponse::resetInstanceForTesting()
{
    std::lock_guard guard(sharedLock());
    // Only this reference goes: holders keep the old object, and the next accessor call makes a
    // different one. forgetInstance, by contrast, keeps the object and empties it.
    sharedInstance().reset();
}

} // namespace tov
