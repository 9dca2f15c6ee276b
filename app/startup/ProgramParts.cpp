// The program's parts: what start-up composes.
#include "startup/ProgramParts.h"

#include "chat/VORTalkTransfersCenter.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "media/AudioPlayer.h"
#include "media/CafFile.h"
#include "screens/chat/ChatMainViewController.h"
#include "startup/LocalPushService.h"
#include "startup/ScreenCatalogue.h"

#include <filesystem>
#include <optional>

namespace tov {

TovAppParts programAppParts()
{
    TovAppParts parts;
    parts.screens = std::make_shared<ScreenCatalogue>();
    parts.chat = std::make_shared<TransfersCenterChat>();
    parts.sounds = std::make_shared<DeviceSounds>();
    auto push = std::make_shared<LocalPushService>();
    push->watchInbox();
    parts.push = push;
    return parts;
}

// ---- chat ------------------------------------------------------------------------------------

void TransfersCenterChat::LoginChatServer(const std::string& loginName, const std::string& password)
{
    VORTalkTransfersCenter::shareCenter()->LoginChatServer(loginName, password);
}

void TransfersCenterChat::disconnect()
{
    VORTalkTransfersCenter::shareCenter()->disconnect();
}

void TransfersCenterChat::CloseTimer()
{
    ChatMainViewController::CloseTimer();
}

// ---- sounds ---------------------------------------------------------------------------------------

namespace {

// A player of the bundle's CAF sound; null when there is none to play.
fd::Ref<media::AudioPlayer> bundleSoundPlayer(std::string_view name, std::string_view type)
{
    const std::optional<std::filesystem::path> path = fd::resourcePath(name, type);
    if (!path)
        return nullptr;
    const fd::ErrorOr<std::string> bytes = fd::readFile(*path);
    if (!bytes)
        return nullptr;
    const fd::ErrorOr<media::CafAudio> caf = media::readCaf(*bytes);
    if (!caf || !caf->description.isLinearPCM())
        return nullptr;
    return std::make_shared<media::AudioPlayer>(media::samplesFromLE16(caf->data));
}

} // namespace

void DeviceSounds::playBundleSound(std::string_view name, std::string_view type)
{
    const std::string key = std::string(name) + "." + std::string(type);
    auto found = players_.find(key);
    if (found == players_.end())
        found = players_.emplace(key, bundleSoundPlayer(name, type)).first;
    // play() leaves a sound that is still playing alone. Without a sound
    // device the device has said so once already.
    if (found->second)
        (void)found->second->play();
}

void DeviceSounds::playSystemSound(int soundId)
{
    fd::logDebug("system sound %d (this machine has no vibration motor)", soundId);
}

} // namespace tov
