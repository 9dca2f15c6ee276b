// The decoder's dictionary class.
#include "support/json/JXDictionary.h"

#include "support/json/JXArena.h"
#include "support/json/JXDictionaryEnumerator.h"
#include "support/json/JXErrors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tov {

// Stores decoded key/value pairs in a dense entry array and finds them through a separate table of
// hashes and positions. adopt() fills both in one pass; setObject() and removeObjectForKey() later
// change them together, because each used slot must point at a live entry. Object, entries and
// slots start out in one block. When either array outgrows it, that array moves to its own heap
// block, and a flag tells destroy() to free it.
static_assert(sizeof(fd::DictEntry) == 2 * sizeof(fd::Value));

JXDictionary::JXDictionary(std::size_t entryCapacity, std::uint32_t capacity, JXMutability mutability, JXArena* arena)
    : arena_(arena), entries_(inlineEntries()), slots_(inlineSlots(entryCapacity)), entryCapacity_(entryCapacity),
      capacity_(capacity), mutations_(jxInitialMutations(mutability))
{
    // The block arrives uninitialised, and probing reads slots before they are written, so all
    // must first be marked free. Entries stay raw memory until one is constructed in place.
    std::memset(static_cast<void*>(slots_), 0, capacity * sizeof(Slot));
}

JXDictionary* JXDictionary::allocate(std::size_t entryCapacity, std::uint32_t capacity, JXMutability mutability,
                                     JXArena* arena)
{
    // The order is object, entries, slots, and must match inlineEntries() and inlineSlots(). With
    // 3 entries and 5 slots, the slots begin after the third entry and take 5 x 8 = 40 bytes.
    std::size_t bytes = sizeof(JXDictionary) + entryCapacity * sizeof(fd::DictEntry) + capacity * sizeof(Slot);
    void* mem = arena ? arena->allocate(bytes) : ::operator new(bytes);
    return new (mem) JXDictionary(entryCapacity, capacity, mutability, arena);
}

namespace {

// Keys are text. Short text lives inside the Value with the rest of its
// bytes zero, so two such keys are equal exactly when their bytes are.
bool sameKey(const fd::Value& a, const fd::Value& b) noexcept
{
    if (!a.heap() && !b.heap())
        return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(fd::Value)) == 0;
    // At least one key keeps its text on the heap, where equal text may sit at different
    // addresses, so the characters are compared.
    return a.text() == b.text();
}

} // namespace

fd::Value JXDictionary::adopt(fd::Value* pairs, const std::uint32_t* hashes, std::size_t count, JXMutability mutability,
                              JXArena* arena)
{
    const JXTableSize size = jxDictionaryTableSize(count);
    const std::uint32_t capacity = size.capacity;
    JXDictionary* d = allocate(count, capacity, mutability, arena);
    // The result is made last: the caller may have it written over the first pair.
    for (std::size_t i = 0; i < count; ++i) {
        fd::Value& key = pairs[2 * i];
        fd::Value& value = pairs[2 * i + 1];
        const std::uint32_t hash = hashes[i];
        // hash % capacity: the slot placeSlot() and lookup() start from.
        std::uint32_t at = jxHomeSlot(hash, size);
        // The table always has a free slot (capacity > count): the probe ends.
        for (;;) {
            Slot& slot = d->slots_[at];
            if (slot.entry == 0) {
                // The entry memory is raw, so it is constructed rather than assigned. The slot
                // below stores the position plus one: the first entry, at position 0, is recorded
                // as 1.
                new (&d->entries_[d->count_]) fd::DictEntry{std::move(key), std::move(value)};
                slot = Slot{hash, static_cast<std::uint32_t>(d->count_ + 1)};
                ++d->count_;
                break;
            }
            // A repeated key adds no entry: pairs a=1, b=2, a=3 give a=3 at position 0 and b=2 at
            // position 1, with count_ 2 and room for 3. Comparing hashes first avoids most key
            // comparisons.
            if (slot.hash == hash && sameKey(d->entries_[slot.entry - 1].key, key)) {
                d->entries_[slot.entry - 1].value = std::move(value);
                // The first key stays in the entry, so this duplicate was not moved anywhere. The
                // caller treats the pairs as gone, so its reference is dropped here.
                key = fd::Value();
                break;
            }
            // Probing wraps around: with capacity 7 and home slot 5, the order is 5, 6, 0, 1 and
            // so on.
            if (++at == capacity)
                at = 0;
        }
    }
    return fd::Value::adoptDictionary(d);
}

// The pairs are copied into temporary vectors first because adopt() empties what it is given; the
// source dictionary keeps its own references.
fd::Value JXDictionary::make(const fd::Value& dictionary, JXMutability mutability)
{
    std::size_t n = dictionary.size();
    std::vector<fd::Value> pairs;
    std::vector<std::uint32_t> hashes;
    pairs.reserve(2 * n);
    hashes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const fd::DictEntry& e = dictionary.entryAt(i);
        pairs.push_back(e.key);
        pairs.push_back(e.value);
        hashes.push_back(jxKeyHash(e.key.text()));
    }
    return adopt(pairs.data(), hashes.data(), n, mutability);
}

JXDictionary* JXDictionary::cast(const fd::Value& value) noexcept
{
    const fd::detail::Heap* h = value.isDictionary() ? value.heap() : nullptr;
    // The same class object, not a name comparison: cheap on every path.
    if (!h || &typeid(*h) != &typeid(JXDictionary))
        return nullptr;
    // The type check above makes this downcast valid. Dictionaries of any other storage class have
    // already returned nullptr.
    return const_cast<JXDictionary*>(static_cast<const JXDictionary*>(h));
}

void JXDictionary::destroy() noexcept
{
    // Opened before the members are released and closed after the destructor has run, since it is
    // the last thing to leave scope.
    JXArena::ReleaseScope scope(arena_);
    for (std::size_t i = 0; i < count_; ++i) {
        // Short keys hold nothing to release.
        if (entries_[i].key.heap())
            entries_[i].key.~Value();
        jxDestroyMember(entries_[i].value);
    }
    // Inline arrays are part of the object's own block and must not be freed separately.
    if (separateEntries_)
        std::free(entries_);
    if (separateSlots_)
        std::free(slots_);
    // An arena's memory goes back when the scope settles its count.
    bool ownBlock = !arena_;
    // ownBlock was read beforehand because arena_ may not be read once the object is destroyed.
    this->~JXDictionary();
    if (ownBlock)
        ::operator delete(static_cast<void*>(this));
}

JXDictionary::Slot* JXDictionary::lookup(std::string_view key, std::uint32_t hash) const noexcept
{
    // Avoids taking the hash modulo zero.
    if (capacity_ == 0)
        return nullptr;
    std::uint32_t at = hash % capacity_;
    for (std::uint32_t i = 0; i < capacity_; ++i) {
        Slot& s = slots_[at];
        // A free slot ends the search, so no gap may ever lie between a key's home slot and its
        // actual slot. clearSlot() keeps this rule after a removal.
        if (s.entry == 0)
            return nullptr;
        if (s.hash == hash && entries_[s.entry - 1].key.text() == key)
            return &s;
        if (++at == capacity_)
            at = 0;
    }
    return nullptr;
}

// Does not look for an equal key; callers pass only entries that have no slot yet, and must leave
// a free slot in the table.
void JXDictionary::placeSlot(std::uint32_t hash, std::size_t position) noexcept
{
    std::uint32_t at = hash % capacity_;
    for (std::uint32_t i = 0; i < capacity_; ++i) {
        if (slots_[at].entry == 0) {
            slots_[at] = Slot{hash, static_cast<std::uint32_t>(position + 1)};
            return;
        }
        if (++at == capacity_)
            at = 0;
    }
}

// With capacity 7, let A and B have home slot 3 and sit in 3 and 4, and C have home 4 and sit in
// 5. Clearing A moves B to 3 and C to 4, and the walk ends at free slot 6. Without this, a search
// for B would stop at the empty slot 3.
void JXDictionary::clearSlot(Slot* slot) noexcept
{
    *slot = Slot{0, 0};
    std::uint32_t at = static_cast<std::uint32_t>(slot - slots_);
    for (std::uint32_t i = 1; i < capacity_; ++i) {
        if (++at == capacity_)
            at = 0;
        Slot moved = slots_[at];
        if (moved.entry == 0)
            return;
        // Freed before it is placed again, so that the entry can return to this same slot if no
        // earlier one is open.
        slots_[at] = Slot{0, 0};
        placeSlot(moved.hash, moved.entry - 1);
    }
}

// The pointer leads into the entry array, so a later insertion or removal can invalidate it;
// objectForKey() returns a Value instead.
const fd::Value* JXDictionary::find(std::string_view key) const
{
    const Slot* s = lookup(key, jxKeyHash(key));
    return s ? &entries_[s->entry - 1].value : nullptr;
}

fd::Value JXDictionary::objectForKey(std::string_view key) const
{
    const fd::Value* v = find(key);
    return v ? *v : fd::Value();
}

// Elements are assigned, not constructed, so each array passed must already hold at least count()
// Values.
void JXDictionary::getObjects(fd::Value* objects, fd::Value* keys) const
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (objects)
            objects[i] = entries_[i].value;
        if (keys)
            keys[i] = entries_[i].key;
    }
}

JXDictionaryEnumerator JXDictionary::keyEnumerator() const
{
    // adoptDictionary() takes over one reference, so one is added first; otherwise the enumerator
    // would release the caller's.
    const_cast<JXDictionary*>(this)->retain();
    return JXDictionaryEnumerator(fd::Value::adoptDictionary(const_cast<JXDictionary*>(this)));
}

fd::ErrorOr<void> JXDictionary::checkMutable(const char* selector) const
{
    if (isMutable())
        return {};
    return jxMisuse(kJXInternalInconsistencyException,
                    jxMethodReason("JXDictionary", selector, "mutating method sent to immutable object"));
}

// Stored hashes are reused and entries do not move; only the slots are laid out anew. If
// allocation fails, the old table is still in place. The new capacity must exceed the number of
// entries.
bool JXDictionary::rebuildTable(std::uint32_t capacity)
{
    auto* table = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!table)
        return false;
    Slot* old = slots_;
    std::uint32_t oldCapacity = capacity_;
    slots_ = table;
    capacity_ = capacity;
    for (std::uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].entry)
            placeSlot(old[i].hash, old[i].entry - 1);
    if (separateSlots_)
        std::free(old);
    separateSlots_ = true;
    return true;
}

bool JXDictionary::growEntries()
{
    // Room grows from 0 to 4, from 3 to 4, then from 4 to 8.
    std::size_t capacity = entryCapacity_ < 4 ? 4 : entryCapacity_ * 2;
    auto* grown = static_cast<fd::DictEntry*>(std::malloc(capacity * sizeof(fd::DictEntry)));
    if (!grown)
        return false;
    // The bytes are moved and ownership goes with them, so the old entries must not be destroyed,
    // only their memory given back.
    if (count_)
        std::memcpy(static_cast<void*>(grown), static_cast<const void*>(entries_), count_ * sizeof(fd::DictEntry));
    if (separateEntries_)
        std::free(entries_);
    entries_ = grown;
    entryCapacity_ = capacity;
    separateEntries_ = true;
    return true;
}

fd::ErrorOr<void> JXDictionary::setObject(fd::Value object, const fd::Value& key)
{
    constexpr const char* kSelector = "setObject:forKey:";
    if (auto r = checkMutable(kSelector); !r)
        return r;
    if (key.isNil())
        return jxMisuse(kJXInvalidArgumentException,
                        jxMethodReason("JXDictionary", kSelector, "attempt to insert nil key"));
    if (object.isNil())
        return jxMisuse(
            kJXInvalidArgumentException,
            jxMethodReason("JXDictionary", kSelector, "attempt to insert nil value (key: " + key.description() + ")"));
    // Done before the lookup, because rebuilding replaces slots_ and would leave an earlier slot
    // pointer dangling. The table may therefore grow even when the key turns out to exist.
    if (std::uint32_t wanted = jxDictionaryCapacity(count_ + 1); wanted > capacity_ && !rebuildTable(wanted))
        return jxMisuse(kJXMallocException, "Unable to allocate memory for hash table.");
    fd::Value text = key.isText() ? key : fd::Value(key.stringValue());
    std::uint32_t hash = jxKeyHash(text.text());
    if (Slot* same = lookup(text.text(), hash)) {
        entries_[same->entry - 1].value = std::move(object);
        mutations_ = jxNextMutation(mutations_);
        return {};
    }
    if (count_ == entryCapacity_ && !growEntries())
        return jxMisuse(kJXMallocException, "Unable to allocate memory for hash table.");
    // The hash was taken earlier, as text is empty-handed after this move. placeSlot() then needs
    // the old count_, which is the new entry's position.
    new (&entries_[count_]) fd::DictEntry{std::move(text), std::move(object)};
    placeSlot(hash, count_);
    ++count_;
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::ErrorOr<void> JXDictionary::removeObjectForKey(const fd::Value& key)
{
    constexpr const char* kSelector = "removeObjectForKey:";
    if (auto r = checkMutable(kSelector); !r)
        return r;
    if (key.isNil())
        return jxMisuse(kJXInvalidArgumentException,
                        jxMethodReason("JXDictionary", kSelector, "attempt to remove nil key"));
    fd::Value text = key.isText() ? key : fd::Value(key.stringValue());
    Slot* slot = lookup(text.text(), jxKeyHash(text.text()));
    // Removing an absent key succeeds and leaves the mutation counter alone.
    if (!slot)
        return {};
    // Read before clearSlot(), which overwrites the slot.
    std::uint32_t position = slot->entry - 1;
    clearSlot(slot);
    entries_[position].~DictEntry();
    // Later entries slide down by bytes to keep the order dense. With 5 entries and position 1
    // removed, tail is 3 and positions 2 to 4 become 1 to 3.
    if (std::size_t tail = count_ - position - 1)
        std::memmove(static_cast<void*>(&entries_[position]), static_cast<const void*>(&entries_[position + 1]),
                     tail * sizeof(fd::DictEntry));
    --count_;
    // Slots must follow the shift: in that example, stored numbers 3, 4 and 5 become 2, 3 and 4.
    // Free slots hold 0 and are not touched.
    for (std::uint32_t i = 0; i < capacity_; ++i)
        if (slots_[i].entry > position + 1)
            --slots_[i].entry;
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::Value JXDictionary::copy() const
{
    if (!isMutable()) {
        const_cast<JXDictionary*>(this)->retain();
        return fd::Value::adoptDictionary(const_cast<JXDictionary*>(this));
    }
    std::vector<std::pair<fd::Value, fd::Value>> entries;
    entries.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        entries.emplace_back(entries_[i].key, entries_[i].value);
    return fd::Value::dictionary(std::move(entries));
}

fd::Value JXDictionary::mutableCopy() const
{
    // The added reference belongs to the temporary Value, which gives it back once make() has
    // copied the entries.
    const_cast<JXDictionary*>(this)->retain();
    return make(fd::Value::adoptDictionary(const_cast<JXDictionary*>(this)), JXMutability::Mutable);
}

} // namespace tov
