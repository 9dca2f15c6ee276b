// Legacy preferences.
#include "core/session/Config.h"

#include "core/Tool.h"
#include "core/session/KeychainSecret.h"
#include "dispatch/Once.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "security/Random.h"

namespace tov {

namespace {

// Keeps preferences as text in the user defaults and reads them back through a few shared helpers:
// flags as "1" or "0", numbers as decimal digits. The password goes through a KeychainSecret and
// the user value through a keyed archive instead. The message, comment and reply texts live only
// in maps of the shared object and are gone when the process ends.
constexpr std::string_view kUserName = "UserName";
constexpr std::string_view kPassword = "Password";

// Built on first use and then shared, so that store, load and remove all address the same item.
const KeychainSecret& configPasswordSecret()
{
    static const KeychainSecret secret("tov.config", std::string(kPassword));
    return secret;
}

// A failed save is logged by key, without the value, and the caller goes on unaware of it.
void save(const fd::Value& value, std::string_view key)
{
    if (auto saved = Tool::saveUserDefault(value, key); !saved)
        fd::logWarning("config: %s not saved: %s", std::string(key).c_str(), saved.error().description().c_str());
}

// A value of another kind reads as absent, just like one that was never saved.
std::optional<std::string> savedText(std::string_view key)
{
    fd::Value value = Tool::getUserDefault(key);
    if (!value.isText())
        return std::nullopt;
    return std::string(value.text());
}

void saveFlag(bool flag, std::string_view key)
{
    save(fd::Value(flag ? "1" : "0"), key);
}

bool savedFlag(std::string_view key)
{
    // An empty optional never equals "1", so a flag that was not saved reads false, as does any
    // other text, "true" included.
    return savedText(key) == "1";
}

int savedInteger(std::string_view key)
{
    return fd::Value(savedText(key).value_or("")).intValue();
}

} // namespace

fd::Ref<Config> Config::Instance()
{
    static dispatch::OnceFlag once;
    static fd::Ref<Config> shared;
    dispatch::once(once, [] { shared = fd::make<Config>(); });
    return shared;
}

void Config::saveUserNameAndPwd(std::string_view userName, std::string_view pwd)
{
    // The old name and password are cleared before the new pair is written, so that a failing
    // store does not leave the old password beside the new name.
    save(fd::Value(), kUserName);
    save(fd::Value(), kPassword);
    (void)configPasswordSecret().remove();
    save(fd::Value(userName), kUserName);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size());
    if (auto kept = configPasswordSecret().store(bytes); !kept)
        fd::logWarning("config: password not kept: %s", kept.error().description().c_str());
}

std::optional<std::string> Config::getUserName() const
{
    return savedText(kUserName);
}

std::optional<std::string> Config::getPwd() const
{
    // A load that fails for whatever reason gives nothing, the same as no saved password.
    auto bytes = configPasswordSecret().load();
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void Config::saveUID(int uid)
{
    save(fd::Value(std::to_string(uid)), "UID");
}

int Config::getUID() const
{
    return savedInteger("UID");
}

void Config::saveCookie()
{
    // Takes the value from the isLogin member, so set that before calling.
    saveFlag(isLogin, "cookie");
}

bool Config::isCookie() const
{
    return savedFlag("cookie");
}

void Config::savePostPubNoticeMe(bool notice)
{
    saveFlag(notice, "isNotice");
}

bool Config::isPostPubNoticeMe() const
{
    return savedFlag("isNotice");
}

void Config::saveIsPostToMyZone(bool toMyZone)
{
    saveFlag(toMyZone, "isToMyZone");
}

bool Config::getIsPostToMyZone() const
{
    return savedFlag("isToMyZone");
}

void Config::savePubPostCatalog(int catalog)
{
    save(fd::Value(std::to_string(catalog)), "PubPostCatalog");
}

int Config::getPubPostCatalog() const
{
    return savedInteger("PubPostCatalog");
}

std::string Config::getIOSGuid()
{
    std::optional<std::string> guid = savedText("guid");
    // An empty saved guid counts as none and is replaced.
    if (guid && !guid->empty())
        return *guid;
    auto made = sec::newUuidString();
    if (!made) {
        fd::logWarning("config: no guid: %s", made.error().description().c_str());
        // Nothing is saved on failure, so the next call tries again.
        return {};
    }
    save(fd::Value(*made), "guid");
    return *made;
}

fd::ErrorOr<void> Config::saveUser(const fd::Value& user)
{
    // An archiving error returns from here, before the saved user is touched.
    auto archive = TOV_TRY(fd::KeyedArchiver::archivedData(user));
    return Tool::saveUserDefault(fd::Value::data(archive), "User");
}

fd::Value Config::getUser() const
{
    fd::Value saved = Tool::getUserDefault("User");
    if (!saved.isData())
        return {};
    auto user = fd::KeyedUnarchiver::unarchive(saved.bytes());
    // An archive that cannot be read gives nil, the same as no saved user.
    return user ? *user : fd::Value();
}

void Config::setText(Texts& texts, std::string key, std::string text)
{
    texts[std::move(key)] = std::move(text);
}

std::string Config::text(const Texts& texts, std::string_view key)
{
    auto found = texts.find(key);
    return found == texts.end() ? std::string() : found->second;
}

void Config::setMsg(int id, std::string text)
{
    setText(msgs_, std::to_string(id), std::move(text));
}

std::string Config::getMsg(int id) const
{
    return text(msgs_, std::to_string(id));
}

void Config::setComment(int id, std::string text)
{
    setText(comments_, std::to_string(id), std::move(text));
}

std::string Config::getComment(int id) const
{
    return text(comments_, std::to_string(id));
}

void Config::setReply(int id, int replyId, std::string text)
{
    // The underscore keeps pairs apart: ids 1 and 23 give "1_23", 12 and 3 give "12_3", where
    // plain joining would make both "123".
    setText(replies_, std::to_string(id) + "_" + std::to_string(replyId), std::move(text));
}

std::string Config::getReply(int id, int replyId) const
{
    return text(replies_, std::to_string(id) + "_" + std::to_string(replyId));
}

} // namespace tov
