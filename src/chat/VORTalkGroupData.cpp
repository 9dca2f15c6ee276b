// Conversation entries and the per-user conversation list.
#include "chat/VORTalkGroupData.h"

#include "chat/VORTalkData.h"
#include "device/Device.h"
#include "dispatch/Queue.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/UserDefaults.h"
#include "storage/VORDBHelper.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tov {

// Keeps each user's conversation list in user defaults as two archived values, a dictionary of
// entries by friend and an array of keys that gives the order shown, and derives entries from
// message rows. A change loads the whole list, edits it and stores it again under one process-wide
// lock, so two changes cannot lose each other's work. Every store raises a version number that
// travels with the list, which lets two copies be told apart by age. catchUpWithStore merges newer
// messages into the stored list, while groupTalkData builds a page from the message table alone
// and leaves the stored list as it is.
TOV_DEFINE_OBJECT(VORTalkGroupData);

namespace {

// The mutex is not recursive: the functions ending in Locked expect the caller to hold it, and
// calling loadList or another public list function while holding it would deadlock.
std::mutex& groupListMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Lists written by this process; under groupListMutex().
std::uint64_t& groupListVersion()
{
    // The count lives in memory only and starts at 0 in each run, so versions compare only within
    // one process.
    static std::uint64_t version = 0;
    return version;
}

std::string groupKey(const char* prefix, std::string_view userId)
{
    return std::string(prefix) + std::string(userId);
}

// Gives a null value both when nothing is stored and when the bytes do not unarchive. The caller
// checks the type it expects, so either case reads as an empty list.
fd::Value unarchivedList(const char* prefix, std::string_view userId)
{
    fd::Value stored = fd::UserDefaults::standard()->data(groupKey(prefix, userId));
    if (!stored.isData())
        return fd::Value();
    auto value = fd::KeyedUnarchiver::unarchive(stored.bytes());
    return value ? *value : fd::Value();
}

// The two halves are read independently: a key may have no entry and an entry no key, if the
// stored values disagree. Code that goes from a key to its entry has to allow for that.
VORTalkGroupData::List loadListLocked(std::string_view userId)
{
    VORTalkGroupData::List list;
    // Read under the same lock as the contents, so two lists with the same number had no store
    // between them.
    list.version = groupListVersion();
    fd::Value entries = unarchivedList(kVORTalkGroupDatasKey, userId);
    if (entries.isDictionary())
        for (const std::string& key : entries.keys())
            if (auto entry = entries[key].objectAs<VORTalkGroupData>())
                list.entries.emplace(key, entry);
    fd::Value keys = unarchivedList(kVORTalkGroupDataKeysKey, userId);
    if (keys.isArray())
        for (const fd::Value& key : keys.items())
            if (key.isText())
                list.keys.emplace_back(key.text());
    return list;
}

// Takes the list by reference because it stamps the new version into it: the caller can then hand
// out the list it stored under the right number.
void storeListLocked(VORTalkGroupData::List& list, std::string_view userId)
{
    list.version = ++groupListVersion();
    std::vector<std::pair<fd::Value, fd::Value>> entries;
    for (const auto& [key, entry] : list.entries)
        entries.emplace_back(fd::Value(key), fd::Value(fd::Ref<fd::Object>(entry)));
    std::vector<fd::Value> keys(list.keys.begin(), list.keys.end());
    auto dictionaryData = fd::KeyedArchiver::archivedData(fd::Value::dictionary(std::move(entries)));
    auto keysData = fd::KeyedArchiver::archivedData(fd::Value::array(std::move(keys)));
    // Both halves are archived before either stored value is touched, so a failure here leaves the
    // old pair in place.
    if (!dictionaryData || !keysData)
        return;
    auto defaults = fd::UserDefaults::standard();
    const std::string dictionaryKey = groupKey(kVORTalkGroupDatasKey, userId);
    const std::string keysKey = groupKey(kVORTalkGroupDataKeysKey, userId);
    defaults->remove(dictionaryKey);
    (void)defaults->set(dictionaryKey, fd::Value::data(*dictionaryData));
    defaults->remove(keysKey);
    (void)defaults->set(keysKey, fd::Value::data(*keysData));
    (void)defaults->synchronize();
}

// Picture and voice messages show a fixed label in place of their content; every other type shows
// the content itself.
std::string lastMessageText(const VORTalkData& message)
{
    if (message.type == VORTalkTypeImage)
        return kVORTalkGroupPictureText;
    if (message.type == VORTalkTypeVoice)
        return kVORTalkGroupVoiceText;
    return message.content();
}

} // namespace

// The key strings are the stored format and must match those in initWithCoder: with one renamed,
// lists stored earlier would lose that field on reading.
void VORTalkGroupData::encodeWithCoder(fd::KeyedArchiver& coder) const
{
    coder.encodeObject(fd::Value(friendJid), "friendJid");
    coder.encodeObject(fd::Value(loginJid), "loginJid");
    coder.encodeObject(fd::Value(cname), "cname");
    coder.encodeObject(fd::Value(cheadUrl), "cheadUrl");
    coder.encodeObject(fd::Value(lastMsg), "lastMsg");
    coder.encodeObject(fd::Value(lastTime), "lastTime");
    coder.encodeInt64(newCount, "newCount");
}

void VORTalkGroupData::initWithCoder(fd::KeyedUnarchiver& coder)
{
    // A value that is not text becomes an empty string, so one bad field does not cost the whole
    // entry.
    auto text = [&](std::string_view key) {
        fd::Value value = coder.decodeObject(key);
        return value.isText() ? std::string(value.text()) : std::string();
    };
    friendJid = text("friendJid");
    loginJid = text("loginJid");
    cname = text("cname");
    cheadUrl = text("cheadUrl");
    lastMsg = text("lastMsg");
    lastTime = text("lastTime");
    newCount = static_cast<std::uint32_t>(coder.decodeInt64("newCount"));
}

VORTalkGroupData::List VORTalkGroupData::loadList(std::string_view userId)
{
    std::lock_guard lock(groupListMutex());
    return loadListLocked(userId);
}

void VORTalkGroupData::updateList(const fd::Ref<VORTalkGroupData>& entry, std::string_view userId)
{
    if (entry)
        updateList(std::vector{entry}, userId);
}

// Puts each entry on top in turn, so the last one given ends first: keys A, B, C updated with B
// and then D become D, B, A, C. An entry replaces the friend's old one whole, its unread count
// included. Null entries are skipped, and when none is left nothing is written and the list comes
// back with its current version.
VORTalkGroupData::List VORTalkGroupData::updateList(const std::vector<fd::Ref<VORTalkGroupData>>& entries,
                                                    std::string_view userId)
{
    std::lock_guard lock(groupListMutex());
    List list = loadListLocked(userId);
    bool changed = false;
    for (const fd::Ref<VORTalkGroupData>& entry : entries) {
        if (!entry)
            continue;
        // Erased before the insert, so that a friend already listed moves to the top and is not
        // listed twice.
        std::erase(list.keys, entry->friendJid);
        list.keys.insert(list.keys.begin(), entry->friendJid);
        list.entries.insert_or_assign(entry->friendJid, entry);
        changed = true;
    }
    if (changed)
        storeListLocked(list, userId);
    return list;
}

// Fills in a name or picture only where the entry has none: with an empty name and a picture
// already set, the name is taken and the new picture ignored. Neither the order nor the last
// message changes. Gives nullopt, with nothing written, when the friend has no entry or there is
// nothing to fill.
std::optional<VORTalkGroupData::List> VORTalkGroupData::completeInList(std::string_view friendJid,
                                                                       std::string_view name, std::string_view headUrl,
                                                                       std::string_view userId)
{
    std::lock_guard lock(groupListMutex());
    List list = loadListLocked(userId);
    auto it = list.entries.find(friendJid);
    if (it == list.entries.end())
        return std::nullopt;
    const fd::Ref<VORTalkGroupData>& entry = it->second;
    const bool named = entry->cname.empty() && !name.empty();
    const bool pictured = entry->cheadUrl.empty() && !headUrl.empty();
    if (!named && !pictured)
        return std::nullopt;
    // A copy: lists read before hold the old entry.
    auto renamed = fd::make<VORTalkGroupData>();
    renamed->friendJid = entry->friendJid;
    renamed->loginJid = entry->loginJid;
    renamed->cname = named ? std::string(name) : entry->cname;
    renamed->cheadUrl = pictured ? std::string(headUrl) : entry->cheadUrl;
    renamed->lastMsg = entry->lastMsg;
    renamed->lastTime = entry->lastTime;
    renamed->newCount = entry->newCount;
    // `entry` refers to this very slot, so every field has to be copied before this assignment.
    it->second = renamed;
    storeListLocked(list, userId);
    return list;
}

// Works in three steps: the keys are copied under the lock, the newest message of each is looked
// up without it, and the results are merged under the lock again. Only conversations already
// listed are brought up to date; a friend who has messages but no key is not added. Gives nullopt
// when nothing changed.
std::optional<VORTalkGroupData::List> VORTalkGroupData::catchUpWithStore(std::string_view loginId,
                                                                         std::string_view userId)
{
    auto helper = VORDBHelper::shareDBHelper();
    const fd::Class& cls = VORTalkData::staticClass();
    const fd::Value login{std::string(loginId)};
    // The store is read without the list's lock, which the chat screen takes on the main thread.
    std::vector<std::string> listed;
    {
        std::lock_guard lock(groupListMutex());
        listed = loadListLocked(userId).keys;
    }
    std::map<std::string, fd::Ref<VORTalkData>> newest;
    for (const std::string& friendId : listed)
        if (auto row = std::static_pointer_cast<VORTalkData>(helper->searchSingle(
                cls, OrmWhere("friendId=? and loginId=?", {fd::Value(friendId), login}), "time desc, talkId desc")))
            newest.emplace(friendId, std::move(row));
    // A store set aside took the listed conversations' messages with it:
    // a row would show a message its conversation no longer holds.
    std::vector<std::string> gone;
    // Without a store set aside, a listed friend with no message row simply keeps the entry as it
    // is.
    if (helper->wasSetAside())
        for (const std::string& friendId : listed)
            if (!newest.contains(friendId))
                gone.push_back(friendId);
    std::lock_guard lock(groupListMutex());
    // Loaded afresh, since the list may have changed during the look-ups: storing the first
    // reading would undo those changes.
    List list = loadListLocked(userId);
    for (const std::string& friendId : gone) {
        std::erase(list.keys, friendId);
        list.entries.erase(friendId);
    }
    std::vector<std::string> behind;
    for (const auto& [friendId, row] : newest) {
        // The row must be strictly newer: against an entry of time 100, a row of time 100 is
        // passed over and one of 101 replaces it.
        auto it = list.entries.find(friendId);
        // Removed meanwhile, or written since with a message as new.
        if (it == list.entries.end() || std::find(list.keys.begin(), list.keys.end(), friendId) == list.keys.end() ||
            std::strtod(row->time.c_str(), nullptr) <= std::strtod(it->second->lastTime.c_str(), nullptr))
            continue;
        const VORTalkGroupData& entry = *it->second;
        // A copy: lists read before hold the old entry.
        auto caught = fd::make<VORTalkGroupData>();
        caught->friendJid = entry.friendJid;
        caught->loginJid = entry.loginJid;
        // Name and picture follow the newest message only when it was received and carries them;
        // after a message of the user's own the entry keeps what it had.
        caught->cname = !row->fromSelf && !row->friendName.empty() ? row->friendName.str() : entry.cname;
        caught->cheadUrl = !row->fromSelf && !row->friendHeadUrl.empty() ? row->friendHeadUrl.str() : entry.cheadUrl;
        caught->lastMsg = lastMessageText(*row);
        caught->lastTime = row->time;
        caught->newCount = entry.newCount;
        it->second = caught;
        behind.push_back(friendId);
    }
    if (behind.empty() && gone.empty())
        return std::nullopt;
    // `at` throws for a name without an entry. Those in `behind` have one, and the search below
    // tests any other name before asking its time.
    const auto timeOf = [&](const std::string& name) {
        return std::strtod(list.entries.at(name)->lastTime.c_str(), nullptr);
    };
    // Each updated conversation moves to just before the first older one. With A at 50, B at 40
    // and C caught up from 30 to 45, C is taken out and put before B: A, C, B. One of equal time
    // stays ahead, and a key without an entry counts as older.
    for (const std::string& name : behind) {
        std::erase(list.keys, name);
        const double time = timeOf(name);
        auto place = std::find_if(list.keys.begin(), list.keys.end(), [&](const std::string& other) {
            return !list.entries.count(other) || timeOf(other) < time;
        });
        list.keys.insert(place, name);
    }
    storeListLocked(list, userId);
    return list;
}

// The index counts in the keys as stored now, not in a list the caller loaded earlier; one past
// the end does nothing.
void VORTalkGroupData::removeFromList(std::size_t index, std::string_view userId)
{
    std::lock_guard lock(groupListMutex());
    List list = loadListLocked(userId);
    if (index >= list.keys.size())
        return;
    // Copied out first, since the erase invalidates the element and the name is still needed after
    // it.
    std::string name = list.keys[index];
    list.keys.erase(list.keys.begin() + static_cast<std::ptrdiff_t>(index));
    // The entry goes only with its last key: from keys A, B, A, removing index 0 leaves A listed,
    // and its entry must stay.
    if (std::find(list.keys.begin(), list.keys.end(), name) == list.keys.end())
        list.entries.erase(name);
    storeListLocked(list, userId);
}

fd::Ref<VORTalkGroupData> VORTalkGroupData::entryForSentMessage(const VORTalkData& message, std::string_view friendName,
                                                                std::string_view friendHeadUrl)
{
    auto entry = fd::make<VORTalkGroupData>();
    // The entry's friendJid holds the message's friendId, and loginJid its loginId. The list is
    // keyed by this value, and catchUpWithStore looks rows up by friendId with it, so the
    // message's own friendJid would not match here.
    entry->friendJid = message.friendId;
    entry->loginJid = message.loginId;
    entry->cname = friendName;
    entry->cheadUrl = friendHeadUrl;
    entry->lastMsg = lastMessageText(message);
    entry->lastTime = message.time;
    // updateList stores the entry whole, so sending a message also clears the conversation's
    // unread count.
    entry->newCount = 0;
    return entry;
}

// Leaves newCount as a new entry has it: a caller that keeps a count must set it before
// updateList, which does not add to the old one.
fd::Ref<VORTalkGroupData> VORTalkGroupData::entryForReceivedMessage(const VORTalkData& message)
{
    auto entry = fd::make<VORTalkGroupData>();
    entry->friendJid = message.friendId;
    entry->loginJid = message.loginId;
    entry->cname = message.friendName;
    entry->cheadUrl = message.friendHeadUrl;
    entry->lastMsg = lastMessageText(message);
    entry->lastTime = message.time;
    return entry;
}

// Makes one entry for each friend's newest row, newest conversation first. Every entry costs two
// more queries, one for the name and picture and one for the unread count, so a large limit is
// slow.
std::vector<fd::Ref<VORTalkGroupData>> VORTalkGroupData::groupTalkData(std::string_view loginId, int offset, int limit)
{
    auto helper = VORDBHelper::shareDBHelper();
    const fd::Class& cls = VORTalkData::staticClass();
    const fd::Value login{std::string(loginId)};
    // Systems below 6 list a conversation only from what was received.
    const bool receivedOnly = fd::Value(device::Device::systemVersion()).doubleValue() < 6.0;
    // Each friend's newest row: by time, then by id for rows of the same time.
    const std::string rows = receivedOnly ? "loginId=? and fromSelf=0" : "loginId=?";
    // Numbers each friend's rows from the newest and keeps number 1: of (time 9, id 4), (time 10,
    // id 2) and (time 10, id 3), only id 3 stays. The cast matters because time is text, and as
    // text "9" sorts after "10".
    OrmWhere newest("talkId in (select talkId from (select talkId, row_number() over (partition by friendJid"
                    " order by cast(time as real) desc, talkId desc) as newest from VORTalkData where " +
                        rows + ") where newest=1)",
                    {login});
    std::vector<fd::Ref<VORTalkGroupData>> entries;
    // A negative offset starts at the first row, and a negative limit is passed on as 0.
    for (const auto& object : helper->search(cls, newest, "cast(time as real) desc, talkId desc", std::max(offset, 0),
                                             limit < 0 ? 0 : limit)) {
        auto row = std::static_pointer_cast<VORTalkData>(object);
        auto entry = fd::make<VORTalkGroupData>();
        entry->friendJid = row->friendId;
        entry->loginJid = row->loginId;
        entry->lastMsg = lastMessageText(*row);
        entry->lastTime = row->time;
        const fd::Value friendJid{row->friendJid};
        // The newest row may be the user's own, so the name and picture come from the newest
        // received one. When nothing was received, the friend's id stands in for the name and the
        // picture stays empty.
        auto received = std::static_pointer_cast<VORTalkData>(
            helper->searchSingle(cls, OrmWhere("loginId=? and friendJid=? and fromSelf=0", {login, friendJid}),
                                 "cast(time as real) desc, talkId desc"));
        entry->cname = received ? received->friendName : row->friendId;
        entry->cheadUrl = received ? received->friendHeadUrl : std::string();
        int unread =
            helper->rowCount(cls, OrmWhere("friendId=? and loginId=? and readed=0", {fd::Value(row->friendId), login}));
        // A negative count is raised to 0 before the cast, which would turn -1 into 4294967295.
        entry->newCount = static_cast<std::uint32_t>(std::max(unread, 0));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Separate from the message write queue, so a read here does not wait for writes still queued
// there.
const fd::Ref<dispatch::Queue>& VORTalkGroupData::listQueue()
{
    static const fd::Ref<dispatch::Queue> queue = dispatch::Queue::serial("tov.chat.group-list");
    return queue;
}

// The callback runs on the list queue, not on the caller's thread, and the next read waits until
// it returns. loginId is copied into the block because the viewed text may be gone when it runs.
void VORTalkGroupData::getGrouptTalkData(std::string_view loginId, int offset, int limit,
                                         std::function<void(std::vector<fd::Ref<VORTalkGroupData>>)> callback)
{
    // One read at a time: an older read answering after a newer one would
    // put back a stale entry.
    listQueue()->async([login = std::string(loginId), offset, limit, callback = std::move(callback)] {
        auto entries = groupTalkData(login, offset, limit);
        if (callback)
            callback(std::move(entries));
    });
}

} // namespace tov
