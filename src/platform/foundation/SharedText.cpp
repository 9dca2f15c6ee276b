// One copy of each text held alike, found through a table of the copies alive.
#include "foundation/SharedText.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace tov::fd {

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Copies {
    std::mutex mutex;
    // An entry whose copy has gone is replaced when its text comes again,
    // and swept when the table has doubled.
    std::unordered_map<std::string, std::weak_ptr<const std::string>, TextHash, std::equal_to<>> alive;
    std::size_t sweepAt = 1024;
};

Copies& copies()
{
    // Never destroyed: records freed by static destructors still let go of their texts.
    static Copies* table = new Copies;
    return *table;
}

void sweep(Copies& table)
{
    std::erase_if(table.alive, [](const auto& entry) { return entry.second.expired(); });
    table.sweepAt = std::max<std::size_t>(1024, table.alive.size() * 2);
}

} // namespace

const std::string& SharedText::none()
{
    static const std::string none;
    return none;
}

void SharedText::assign(std::string_view text)
{
    if (text.empty()) {
        text_.reset();
        return;
    }
    if (text_ && *text_ == text)
        return;
    Copies& table = copies();
    std::lock_guard lock(table.mutex);
    auto found = table.alive.find(text);
    if (found != table.alive.end()) {
        if (auto copy = found->second.lock()) {
            text_ = std::move(copy);
            return;
        }
        text_ = std::make_shared<const std::string>(text);
        found->second = text_;
        return;
    }
    if (table.alive.size() >= table.sweepAt)
        sweep(table);
    text_ = std::make_shared<const std::string>(text);
    table.alive.emplace(std::string(text), text_);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text)
{
    return out << text.str();
}

} // namespace tov::fd
