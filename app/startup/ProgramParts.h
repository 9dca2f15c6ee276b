// The program's own parts for start-up: the real screens, the chat through
// the transfer centre, the sounds on the audio device and the local push
// service watching its inbox.
#pragma once

#include "startup/TovAppParts.h"

#include "foundation/Object.h"

#include <map>
#include <string>
#include <string_view>

namespace tov::media {
class AudioPlayer;
}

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

// Bundle sounds through the audio device, each read and decoded once; this
// machine has no vibration motor. A sound asked for while it is still playing
// is not started again: a burst of chat messages sounds once.
class DeviceSounds : public TovSounds {
public:
    void playBundleSound(std::string_view name, std::string_view type) override;
    void playSystemSound(int soundId) override;

private:
    // By "name.type"; null for a sound that cannot be played.
    std::map<std::string, fd::Ref<media::AudioPlayer>> players_;
};

} // namespace tov
