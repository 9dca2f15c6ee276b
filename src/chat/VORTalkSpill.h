// Received messages the store refused, written where the home can still be
// written: one property list, beside the store or else in the caches folder
// (the store's folder may be read-only while the rest of the home is not).
// What is in it is kept durably, and the store takes it in once it takes
// writes, this run or the next. Each message has a key of its own, so that
// a copy left in a place that could not be cleared is read once. On the
// message write queue only.
#pragma once

#include "foundation/Object.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tov {

class VORTalkData;

struct VORTalkSpilled {
    std::string key;
    fd::Ref<VORTalkData> talk;
};

// The places tried, in order.
std::vector<std::filesystem::path> chatSpillFiles();
// A key no other spilled message has.
std::string newChatSpillKey();
// Writes the messages as the whole content, to the first place that takes
// it, and clears the others; none: removes every copy. Whether it is written.
bool writeChatSpill(const std::vector<VORTalkSpilled>& messages);
// What every place holds, each key once, in the order written.
std::vector<VORTalkSpilled> readChatSpill();

} // namespace tov
