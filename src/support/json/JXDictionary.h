// The decoder's dictionary class: an open-addressing hash table with linear
// probing whose capacities come from a fixed table (about 4/3 of the count),
// and a mutation counter that is also the mutability flag (0 = immutable).
//
// The table holds, per slot, the key's hash and the position of its entry;
// the entries themselves lie in one dense block in insertion order, which is
// the order of iteration (a repeated key keeps its first position and takes
// the last value). Only the JSON libraries create these; JXDictionary::cast()
// gives access to the mutating methods of a mutable result. Misuse is
// returned as an fd::Error named after the phone's exception (see JXErrors.h).
// No locks: reading changes nothing, mutating needs outside serialisation.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "support/json/JXContainerSupport.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tov {

class JXArena;
class JXDictionaryEnumerator;

class JXDictionary final : public fd::DictionaryStorage {
public:
    // Takes over `count` key/value pairs laid out as key, value, key, value ...
    // by moving their bytes (the caller must treat them as gone); `hashes[i]`
    // is jxKeyHash of key i. Keys are text. With an arena, the dictionary lives in it.
    // The result may be constructed over pairs[0].
    static fd::Value adopt(fd::Value* pairs, const std::uint32_t* hashes, std::size_t count,
                           JXMutability mutability, JXArena* arena = nullptr);
    // A new dictionary holding copies of the entries.
    static fd::Value make(const fd::Value& dictionary, JXMutability mutability);
    // The dictionary behind a Value, or nullptr when the Value holds none.
    static JXDictionary* cast(const fd::Value& value) noexcept;

    const char* containerClassName() const override { return "JXDictionary"; }
    std::size_t size() const override { return count_; }
    const fd::DictEntry& entryAt(std::size_t i) const override { return entries_[i]; }
    const fd::Value* find(std::string_view key) const override;

    std::size_t count() const noexcept { return count_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    // Changes with every successful mutation: the marker of fast enumeration.
    std::uint32_t mutations() const noexcept { return mutations_; }
    bool isMutable() const noexcept { return mutations_ != 0; }

    // nil when absent.
    fd::Value objectForKey(std::string_view key) const;
    // Objects and keys in iteration order; either pointer may be null.
    void getObjects(fd::Value* objects, fd::Value* keys) const;
    JXDictionaryEnumerator keyEnumerator() const;
    // Keys are text; any other key is stored under its printed form.
    fd::ErrorOr<void> setObject(fd::Value object, const fd::Value& key);
    fd::ErrorOr<void> removeObjectForKey(const fd::Value& key);
    // The receiver itself when immutable, else a new platform dictionary.
    fd::Value copy() const;
    // A new mutable dictionary with the same entries.
    fd::Value mutableCopy() const;

private:
    friend void jxDestroyMember(fd::Value& member) noexcept;
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry; // entry position + 1; 0 marks a free slot
    };

    JXDictionary(std::size_t entryCapacity, std::uint32_t capacity, JXMutability mutability, JXArena* arena);
    static JXDictionary* allocate(std::size_t entryCapacity, std::uint32_t capacity, JXMutability mutability,
                                  JXArena* arena);
    void destroy() noexcept override;
    fd::DictEntry* inlineEntries() noexcept { return reinterpret_cast<fd::DictEntry*>(this + 1); }
    Slot* inlineSlots(std::size_t entryCapacity) noexcept
    {
        return reinterpret_cast<Slot*>(inlineEntries() + entryCapacity);
    }
    // The slot holding the key, or nullptr.
    Slot* lookup(std::string_view key, std::uint32_t hash) const noexcept;
    // Places entry `position` (with `hash`) in the first free slot of its probe sequence.
    void placeSlot(std::uint32_t hash, std::size_t position) noexcept;
    // Empties a slot and re-places the rest of its cluster.
    void clearSlot(Slot* slot) noexcept;
    bool rebuildTable(std::uint32_t capacity);
    bool growEntries();
    fd::ErrorOr<void> checkMutable(const char* selector) const;

    JXArena* arena_; // where the object lives; null for its own allocation
    fd::DictEntry* entries_;
    Slot* slots_;
    std::size_t count_ = 0;
    std::size_t entryCapacity_;
    std::uint32_t capacity_;
    std::uint32_t mutations_;
    bool separateEntries_ = false;
    bool separateSlots_ = false;
};

} // namespace tov
