// Whether the chat takes messages from the server, by what the store did
// with the last write: a refusal that does not pass within moments (a full
// or read-only disk, a store that cannot be opened, damage) stops it, so
// that the server keeps what comes next; a lock held briefly does not, until
// it has refused kChatBriefRefusals writes in a row (a lock held for good,
// as another process's exclusive one); meanwhile a stream that signs in
// waits before it goes available. A write that goes through while stopped
// or waiting starts it again. One step machine, no threads of its own: its
// owner calls it under its lock.
#pragma once

#include "foundation/StorageTrouble.h"

#include <optional>

namespace tov {

// Writes a lock may refuse in a row, each after the connection's own wait
// for it, before the chat stops for it.
inline constexpr int kChatBriefRefusals = 3;

class VORTalkIntake {
public:
    enum class State {
        Taking,  // the store takes writes
        Waiting, // a lock refused the last writes; still taking
        Paused,  // the store refuses: nothing more is taken from the server
    };
    enum class Event {
        Stored,         // a write went through
        RefusedBriefly, // SQLITE_BUSY or SQLITE_LOCKED
        RefusedLasting, // anything else
    };
    // What the owner does about the stream.
    enum class Action { None, Pause, Resume };

    // `trouble`: what a lasting refusal says (a lock held for good says NotWritable).
    Action handle(Event event, fd::StorageTrouble trouble = fd::StorageTrouble::NotWritable);

    State state() const { return state_; }
    // While paused: why.
    std::optional<fd::StorageTrouble> trouble() const;
    int briefRefusals() const { return brief_; }

private:
    Action pause(fd::StorageTrouble trouble);

    State state_ = State::Taking;
    int brief_ = 0;
    fd::StorageTrouble trouble_ = fd::StorageTrouble::NotWritable;
};

// What the messages tab says while the chat is paused, by the cause; the
// server keeps the messages meanwhile.
inline constexpr const char* kChatPausedNoSpaceNotice =
    "聊天已暂停：本机存储空间不足，\n新消息暂存在服务器上，恢复后自动接收。";
inline constexpr const char* kChatPausedNotWritableNotice =
    "聊天已暂停：本机存储无法写入，\n新消息暂存在服务器上，恢复后自动接收。";
inline constexpr const char* kChatPausedDamagedNotice =
    "聊天已暂停：本机数据已损坏，\n新消息暂存在服务器上，重新启动程序后接收。";
const char* chatPausedNotice(fd::StorageTrouble trouble);
// What the messages tab says for the rest of the run once the chat's store
// was found damaged and set aside: the warning's moment does not say where
// the history went.
inline constexpr const char* kChatStoreSetAsideNotice =
    "本机数据已损坏，已备份并重建：\n此前的聊天记录保存在备份文件中。";

// The refusal of a write with this SQLite result code.
VORTalkIntake::Event intakeEventOfRefusal(int sqliteCode);

} // namespace tov
