// What the transfer-centre suites share: a row by talkId, an outgoing
// message between two users, and a main-loop wait that keeps the loop turning.
#pragma once

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "dispatch/Queue.h"
#include "storage/VORDBHelper.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tov::testing {

inline fd::Ref<VORTalkData> chatRowOf(std::uint32_t talkId)
{
    return std::static_pointer_cast<VORTalkData>(VORDBHelper::shareDBHelper()->searchSingle(
        VORTalkData::staticClass(), OrmWhere("talkId=?", {fd::Value(static_cast<std::int64_t>(talkId))}), ""));
}

inline fd::Ref<VORTalkData> chatOutgoing(std::uint32_t type, std::string content, const std::string& from,
                                         const std::string& to, std::string friendName)
{
    auto m = fd::make<VORTalkData>();
    m->type = type;
    m->setContent(std::move(content));
    m->friendJid = to + "@localhost";
    m->friendId = to;
    m->loginId = from;
    m->loginJid = from + "@localhost";
    m->friendName = std::move(friendName);
    m->fromSelf = true;
    m->readed = true;
    return m;
}

// Work that the write queue and the audio device's timers hand to the main
// loop does not always wake it: keep it turning while waiting.
inline bool turnMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20))
{
    return runMainLoopUntil(
        [&] {
            if (done())
                return true;
            dispatch::Queue::main()->async([] {});
            return false;
        },
        bound);
}

// Logs in through the centre and waits until it is signed in and bound, the
// state in which it sends.
inline bool loginChatCentre(const std::string& user, const std::string& password)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    center->LoginChatServer(user, password);
    return runMainLoopUntil([&] { return center->isReady(); });
}

// Waits until the row's status is the given one (row writes run on the write queue).
inline bool chatRowReaches(std::uint32_t talkId, std::uint32_t status)
{
    return turnMainLoopUntil([&] {
        VORTalkData::writeQueue()->sync([] {});
        auto row = chatRowOf(talkId);
        return row && row->status == status;
    });
}

// A suite with one devserver for its uploads; the centre lets its stream go
// when the suite ends.
class ChatCenterSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        files_ = std::make_unique<TempDir>();
        auto started = DevServerProcess::start({.filesDir = files_->path()});
        if (started)
            devserver_ = std::move(*started);
    }
    static void TearDownTestSuite()
    {
        VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
        devserver_.reset();
        files_.reset();
    }

    inline static std::unique_ptr<TempDir> files_;
    inline static std::unique_ptr<DevServerProcess> devserver_;
};

} // namespace tov::testing
