// The file of received messages kept outside the store.
#include "chat/VORTalkSpill.h"

#include "chat/VORTalkData.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Runtime.h"
#include "storage/VORDBHelper.h"

#include <atomic>
#include <chrono>
#include <random>
#include <set>

namespace tov {

namespace {

// Saves received chat messages to a property list and reads them back, so they outlast the run. A
// write turns each message into a dictionary and puts the whole array in the first folder that
// accepts it, then deletes the copies elsewhere. A read goes through the same folders in the same
// order and merges what it finds by key. Nothing is appended: each write replaces the earlier
// content, so the caller passes the full set each time.
constexpr const char* kChatSpillName = "chat-unstored.plist";

fd::Value spilledValue(const VORTalkSpilled& spilled)
{
    // Nil properties are left out, so on reading they keep what a new object starts with.
    fd::DictionaryBuilder fields;
    for (const fd::Property* property : VORTalkData::staticClass().properties())
        if (fd::Value value = property->get(*spilled.talk); !value.isNil())
            fields.set(property->name(), std::move(value));
    fields.set("content", fd::Value(spilled.talk->content()));
    fields.set("spillKey", fd::Value(spilled.key));
    return fields.build();
}

std::optional<VORTalkSpilled> spilledOf(const fd::Value& fields)
{
    const fd::Value& key = fields["spillKey"];
    if (!fields.isDictionary() || !key.isText())
        return std::nullopt;
    auto talk = fd::make<VORTalkData>(VORTalkData::Unnumbered{});
    const fd::Class& cls = VORTalkData::staticClass();
    // Driven by the stored entries: a name the class does not know, such as spillKey, is skipped.
    for (std::size_t i = 0; i < fields.count(); ++i) {
        const fd::DictEntry& entry = fields.entryAt(i);
        if (const fd::Property* property = cls.findProperty(entry.key.text()))
            property->set(*talk, entry.value);
    }
    talk->setContent(std::string(fields["content"].stringValue()));
    return VORTalkSpilled{std::string(key.text()), std::move(talk)};
}

} // namespace

std::vector<std::filesystem::path> chatSpillFiles()
{
    const std::filesystem::path store = VORDBHelper::shareDBHelper()->dbPath();
    std::vector<std::filesystem::path> places;
    if (!store.empty())
        places.push_back(store.parent_path() / kChatSpillName);
    // Always added, so the list is never empty even when the store has no path.
    places.push_back(fd::cachesDirectory() / kChatSpillName);
    return places;
}

std::string newChatSpillKey()
{
    static std::atomic<std::uint64_t> count{0};
    // Drawn once per run, so keys still on disk from an earlier run are unlikely to recur; with
    // 812 drawn, the keys are "812-1", "812-2" and so on.
    static const std::uint64_t run = std::random_device{}();
    return std::to_string(run) + "-" + std::to_string(++count);
}

bool writeChatSpill(const std::vector<VORTalkSpilled>& messages)
{
    const std::vector<std::filesystem::path> places = chatSpillFiles();
    // The list's size stands for "no place yet". With two places it starts at 2; if the first
    // fails and the second succeeds it becomes 1, and index 0 is cleared below.
    std::size_t written = places.size();
    if (!messages.empty()) {
        fd::ArrayBuilder all(messages.size());
        for (const VORTalkSpilled& spilled : messages)
            all.add(spilledValue(spilled));
        const fd::Value content = all.build();
        for (std::size_t i = 0; i < places.size() && written == places.size(); ++i) {
            if (!fd::createDirectories(places[i].parent_path()))
                continue;
            if (fd::ErrorOr<void> saved = fd::PropertyList::writeToFile(places[i], content, 0600); saved)
                written = i;
            else
                fd::logWarning("chat: received messages cannot be kept in \"%s\": %s", places[i].c_str(),
                               saved.error().description().c_str());
        }
        // Returns before any removal, so older copies survive a failed write.
        if (written == places.size())
            return false;
    }
    // With no messages, no index equals written, so every copy goes.
    for (std::size_t i = 0; i < places.size(); ++i)
        if (i != written && fd::fileExists(places[i]))
            if (fd::ErrorOr<void> removed = fd::removeItem(places[i]); !removed)
                fd::logWarning("chat: an old copy of the kept messages stays at \"%s\": %s", places[i].c_str(),
                               removed.error().description().c_str());
    return true;
}

std::vector<VORTalkSpilled> readChatSpill()
{
    std::vector<VORTalkSpilled> found;
    std::set<std::string> keys;
    for (const std::filesystem::path& place : chatSpillFiles()) {
        if (!fd::fileExists(place))
            continue;
        fd::ErrorOr<fd::Value> content = fd::PropertyList::readFromFile(place);
        if (!content || !content->isArray()) {
            fd::logError("chat: the kept messages in \"%s\" cannot be read", place.c_str());
            continue;
        }
        // The first copy of a key wins, so the earlier place takes precedence; entries without a
        // text key are dropped.
        for (const fd::Value& fields : *content)
            if (std::optional<VORTalkSpilled> spilled = spilledOf(fields); spilled && keys.insert(spilled->key).second)
                found.push_back(std::move(*spilled));
    }
    return found;
}

} // namespace tov
