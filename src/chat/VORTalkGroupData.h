// One conversation of the messages tab, and the user's conversation list:
// two user-defaults entries, "groupdatas" + UserID (a keyed archive of a
// dictionary friend login name -> entry) and "groupdataskeys" + UserID (an
// archive of the names, newest conversation first, each once).
//
// The chat screen and the messages tab write the list from different
// threads; every read-change-write of it holds one lock, so writes of the
// two keys never interleave.
#pragma once

#include "foundation/Coding.h"
#include "foundation/Object.h"
#include "foundation/Runtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class VORTalkData;

inline constexpr const char* kVORTalkGroupDatasKey = "groupdatas";
inline constexpr const char* kVORTalkGroupDataKeysKey = "groupdataskeys";
inline constexpr const char* kVORTalkGroupPictureText = "[图片]";
inline constexpr const char* kVORTalkGroupVoiceText = "[语音]";

class VORTalkGroupData : public fd::Object, public fd::Coding {
public:
    std::string friendJid; // the friend's login name: the key of the entry
    std::string loginJid;  // the own login name
    std::string cname;
    std::string cheadUrl;
    std::string lastMsg;
    std::string lastTime;
    std::uint32_t newCount = 0;

    void encodeWithCoder(fd::KeyedArchiver& coder) const override;
    void initWithCoder(fd::KeyedUnarchiver& coder) override;

    // The list of a user as stored: entries by name, and the names in order.
    // The version counts the process's writes of lists: a list read later
    // holds every write a list of a lower version holds.
    struct List {
        std::map<std::string, fd::Ref<VORTalkGroupData>, std::less<>> entries;
        std::vector<std::string> keys;
        std::uint64_t version = 0;
    };
    // The one serial queue of the list's background reads and writes.
    static const fd::Ref<dispatch::Queue>& listQueue();
    // A missing or unreadable value reads as empty.
    static List loadList(std::string_view userId);
    // Moves the entry to the top (its name once) and stores both keys.
    static void updateList(const fd::Ref<VORTalkGroupData>& entry, std::string_view userId);
    // The same for each entry in turn (the last ends on top), stored once;
    // answers the list as stored.
    static List updateList(const std::vector<fd::Ref<VORTalkGroupData>>& entries, std::string_view userId);
    // Gives the friend's conversation the name and picture where it has
    // none (its newest message named or pictured nobody), keeping the rest
    // of it as stored then; the list as stored, or nothing when it has no
    // such conversation or nothing changed.
    static std::optional<List> completeInList(std::string_view friendJid, std::string_view name,
                                              std::string_view headUrl, std::string_view userId);
    // Brings each listed conversation up to the newest message the store
    // holds for it (its text, time, and the name and picture of a received
    // one), moved up to its place by time: a list write that failed (a full
    // disk) or never came (the program killed) leaves the list behind the
    // store. Conversations not listed stay out: the user removed them. Once
    // the store was set aside as damaged, a listed conversation it holds no
    // message of leaves the list: its history is in the kept copy. The list
    // as stored, or nothing when it was not behind. Off the main thread.
    static std::optional<List> catchUpWithStore(std::string_view loginId, std::string_view userId);
    // Removes the conversation at the position; its messages stay in the table.
    static void removeFromList(std::size_t index, std::string_view userId);

    // The entry of a message the user just sent to the friend: a picture or
    // voice reads "[图片]" / "[语音]", and nothing of it is unread.
    static fd::Ref<VORTalkGroupData> entryForSentMessage(const VORTalkData& message, std::string_view friendName,
                                                         std::string_view friendHeadUrl);
    // The entry of a message received from the friend: named and pictured as
    // the message says.
    static fd::Ref<VORTalkGroupData> entryForReceivedMessage(const VORTalkData& message);
    // One entry per friend of the user's rows, newest first: the last message
    // from the friend's newest row, name and head picture from the newest
    // message received from the friend (the login name when none came), the
    // unread rows counted. limit < 0: all. Below system version 6 only
    // received rows count. The callback runs on a background queue.
    static void getGrouptTalkData(std::string_view loginId, int offset, int limit,
                                  std::function<void(std::vector<fd::Ref<VORTalkGroupData>>)> callback);
    static std::vector<fd::Ref<VORTalkGroupData>> groupTalkData(std::string_view loginId, int offset, int limit);

    std::string className() const override { return "VORTalkGroupData"; }

    TOV_OBJECT(VORTalkGroupData, fd::Object, prop("friendJid", &VORTalkGroupData::friendJid),
               prop("loginJid", &VORTalkGroupData::loginJid), prop("cname", &VORTalkGroupData::cname),
               prop("cheadUrl", &VORTalkGroupData::cheadUrl), prop("lastMsg", &VORTalkGroupData::lastMsg),
               prop("lastTime", &VORTalkGroupData::lastTime), prop("newCount", &VORTalkGroupData::newCount))
};

} // namespace tov
