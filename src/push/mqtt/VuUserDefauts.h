// The credentials the registration service issued for one application key
// (device id "d", client id "c", user name "u", password "p"), kept in the
// keychain (service "vivud.preference", account "vivudKeyPre-" + key) as a
// binary property list, so that they survive restarts.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/mqtt/VuKeychain.h"

#include <optional>
#include <string>

namespace tov {

class VuUserDefauts : public fd::Object {
public:
    explicit VuUserDefauts(const std::string& appkey);
    static fd::Ref<VuUserDefauts> initAppkey(const std::string& appkey);

    // Takes the registration reply, keeping the known device id when the
    // reply has none; writes and reloads.
    void reloadWithInfoDict(const fd::Value& dict);
    // Client id, user name and password, and a device id unless one is known.
    bool isRegisteredDict(const fd::Value& dict) const;
    bool isRegistered() const;
    // Drops client id, user name and password; the device id stays.
    void onLoginRefused();
    void synchronize();
    void reload();

    const std::optional<std::string>& clientId() const { return clientId_; }
    const std::optional<std::string>& deviceId() const { return deviceId_; }
    const std::optional<std::string>& username() const { return username_; }
    const std::optional<std::string>& passwd() const { return passwd_; }
    const fd::Value& infoDict() const { return infoDict_; }
    const std::string& keychainKey() const { return keychainKey_; }

    static constexpr const char* kKeychainService = "vivud.preference";
    static constexpr const char* kKeyPrefix = "vivudKeyPre-";

private:
    fd::Ref<VuKeychain> VuKeychainService_;
    fd::Value infoDict_;
    std::string keychainKey_;
    std::optional<std::string> clientId_;
    std::optional<std::string> deviceId_;
    std::optional<std::string> username_;
    std::optional<std::string> passwd_;
};

} // namespace tov
