// The program's own parts for start-up: the real screens, the chat through
// the transfer centre, the sounds on the audio device and the local push
// service watching its inbox.
#pragma once

#include "startup/TovAppParts.h"

#include "foundation/Object.h"

#include <string>
#include <string_view>

namespace tov {

// Every part the program runs with.
TovAppParts programAppParts();

// The chat through the transfer centre.
class TransfersCenterChat : public TovChat {
public:
    void LoginChatServer(const std::string& loginName, const std::string& password) override;
    void disconnect() override;
    void CloseTimer() override;
};

// Bundle sounds through the audio device; this machine has no vibration motor.
class DeviceSounds : public TovSounds {
public:
    void playBundleSound(std::string_view name, std::string_view type) override;
    void playSystemSound(int soundId) override;

private:
    fd::Ref<fd::Object> playing_;
};

} // namespace tov
