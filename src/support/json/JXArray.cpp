// The decoder's array class.
#include "support/json/JXArray.h"

#include "support/json/JXArena.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXErrors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

namespace tov {

namespace {

// Keeps members as raw Value slots, at first right behind the object and, once an insertion needs
// room, in a separate calloc block. Members change place by moving their bytes, so a vacated slot
// must be neither destroyed nor assigned to. Each mutator checks mutability, then its arguments,
// changes the slots and last advances the mutation counter, so a refused call leaves the array as
// it was. Destruction visits the members only if heapMembers_ says some may own storage.
constexpr std::size_t kGrowth = 16;

// Uses memmove because insertion and removal shift overlapping ranges. No reference is taken or
// dropped; ownership travels with the bytes.
void relocate(fd::Value* to, fd::Value* from, std::size_t n) noexcept
{
    if (n)
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(fd::Value));
}

// Moves the bytes of members into fresh storage (short arrays, the common
// case, without a library call); true when some member has heap storage.
bool relocateNew(fd::Value* to, const fd::Value* from, std::size_t n) noexcept
{
    bool heap = false;
    for (std::size_t i = 0; i < n; ++i)
        heap = heap || from[i].heap();
    if (n > 8) {
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(fd::Value));
        return heap;
    }
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char bytes[sizeof(fd::Value)];
        std::memcpy(bytes, static_cast<const void*>(from + i), sizeof bytes);
        std::memcpy(static_cast<void*>(to + i), bytes, sizeof bytes);
    }
    return heap;
}

} // namespace

JXArray::JXArray(std::size_t count, JXMutability mutability, JXArena* arena)
    : arena_(arena), capacity_(static_cast<std::uint32_t>(count)), heapMembers_(0),
      mutations_(jxInitialMutations(mutability))
{
    items_ = inlineObjects();
    // The count already covers slots that hold no Value yet, so the caller must fill them before
    // the array is used or destroyed.
    count_ = count;
}

JXArray* JXArray::allocate(std::size_t count, JXMutability mutability, JXArena* arena)
{
    std::size_t bytes = sizeof(JXArray) + count * sizeof(fd::Value);
    void* mem = arena ? arena->allocate(bytes) : ::operator new(bytes);
    return new (mem) JXArray(count, mutability, arena);
}

fd::Value JXArray::adopt(fd::Value* members, std::size_t count, JXMutability mutability, JXArena* arena)
{
    JXArray* a = allocate(count, mutability, arena);
    // The members must be moved out before the result is returned, since that Value may be built
    // over members[0].
    a->heapMembers_ = relocateNew(a->inlineObjects(), members, count);
    return fd::Value::adoptArray(a);
}

fd::Value JXArray::make(std::span<const fd::Value> members, JXMutability mutability)
{
    JXArray* a = allocate(members.size(), mutability, nullptr);
    fd::Value* out = a->inlineObjects();
    for (std::size_t i = 0; i < members.size(); ++i)
        new (&out[i]) fd::Value(members[i]);
    // Set without looking at the members: a needless 1 only costs a pass on destruction, while a
    // wrong 0 would leak their storage.
    a->heapMembers_ = 1;
    return fd::Value::adoptArray(a);
}

void jxDestroyMember(fd::Value& member) noexcept
{
    const fd::detail::Heap* h = member.heap();
    // A count of 1 is this member's own reference: no other thread can take
    // another, so the storage may go without the atomic decrement.
    if (h && h->isSoleReference()) {
        // Only the decoder's own two classes are destroyed directly; a sole reference to any other
        // type takes the ordinary path below.
        const std::type_info* type = &typeid(*h);
        if (type == &typeid(JXArray) || type == &typeid(JXDictionary)) {
            auto* heap = const_cast<fd::detail::Heap*>(h);
            if (type == &typeid(JXArray))
                static_cast<JXArray*>(heap)->destroy();
            else
                static_cast<JXDictionary*>(heap)->destroy();
            // The Value's destructor must not run as well, as it would release storage that is
            // already gone.
            return;
        }
    }
    member.~Value();
}

JXArray* JXArray::cast(const fd::Value& value) noexcept
{
    const fd::detail::Heap* h = value.isArray() ? value.heap() : nullptr;
    // The same class object, not a name comparison: cheap on every path.
    if (!h || &typeid(*h) != &typeid(JXArray))
        return nullptr;
    return const_cast<JXArray*>(static_cast<const JXArray*>(h));
}

void JXArray::destroy() noexcept
{
    // Declared first so that it ends last: it keeps its own arena pointer, and settling the count
    // may free the memory this object lives in.
    JXArena::ReleaseScope scope(arena_);
    fd::Value* items = objects();
    // Numbers, short text and literals need nothing: their bytes just go.
    if (heapMembers_) {
        for (std::size_t i = 0; i < count_; ++i)
            jxDestroyMember(items[i]);
    }
    if (separateStorage())
        std::free(items);
    // An arena's memory goes back when the scope settles its count.
    bool ownBlock = !arena_;
    // From here on no field may be read, which is why ownBlock was worked out beforehand.
    this->~JXArray();
    if (ownBlock)
        ::operator delete(static_cast<void*>(this));
}

fd::ErrorOr<void> JXArray::checkMutable(const char* selector) const
{
    if (isMutable())
        return {};
    return jxMisuse(kJXInternalInconsistencyException,
                    jxMethodReason("JXArray", selector, "mutating method sent to immutable object"));
}

fd::Error JXArray::boundsError(const char* selector, std::size_t index, std::size_t bound) const
{
    return jxMisuse(kJXRangeException, jxMethodReason("JXArray", selector,
                                                      "index (" + std::to_string(index) + ") beyond bounds (" +
                                                          std::to_string(bound) + ")"));
}

fd::ErrorOr<fd::Value> JXArray::objectAtIndex(std::size_t index) const
{
    if (index >= count_)
        return boundsError("objectAtIndex:", index, count_);
    return items_[index];
}

fd::ErrorOr<void> JXArray::getObjects(fd::Value* objects, std::size_t location, std::size_t length) const
{
    std::size_t end = location + length;
    if (!objects && length)
        return jxMisuse(kJXRangeException,
                        jxMethodReason("JXArray", "getObjects:range:",
                                       "pointer to objects array is NULL but range length is " + std::to_string(end)));
    // The first test catches a sum that wrapped around: location 5 with the largest possible
    // length gives end 4.
    if (end < location || end > count_)
        return boundsError("getObjects:range:", end, count_);
    for (std::size_t i = 0; i < length; ++i)
        objects[i] = items_[location + i];
    return {};
}

fd::ErrorOr<void> JXArray::insertObject(fd::Value object, std::size_t index)
{
    if (auto r = checkMutable("insertObject:atIndex:"); !r)
        return r;
    if (object.isNil())
        return jxMisuse(kJXInvalidArgumentException,
                        jxMethodReason("JXArray", "insertObject:atIndex:", "attempt to insert nil"));
    // Index count_ is allowed and appends, hence the bound of count_ + 1: with 3 members, index 3
    // is accepted and index 4 is refused.
    if (index > count_)
        return boundsError("insertObject:atIndex:", index, count_ + 1);
    // Grows when the insertion would take the last slot or find none. Three adopted members have
    // capacity 3, so the first insertion moves them to 19 slots; the next move, to 35, comes when
    // an insertion finds 18 members.
    if (count_ + 1 >= capacity_) {
        std::size_t newCapacity = capacity_ + kGrowth;
        // capacity_ has 31 bits, so 2^31 - 1 is the largest value it can hold.
        if (newCapacity >= (std::size_t{1} << 31))
            return jxMisuse(kJXMallocException, "Unable to resize objects array.");
        auto* grown = static_cast<fd::Value*>(std::calloc(newCapacity, sizeof(fd::Value)));
        if (!grown)
            return jxMisuse(kJXMallocException, "Unable to resize objects array.");
        relocate(grown, objects(), count_);
        // The members have already moved out. Inline slots are part of the object's own block and
        // must not be freed here.
        if (separateStorage())
            std::free(objects());
        items_ = grown;
        capacity_ = static_cast<std::uint32_t>(newCapacity);
    }
    fd::Value* items = objects();
    relocate(items + index + 1, items + index, count_ - index);
    heapMembers_ = heapMembers_ || object.heap();
    // The slot holds at most stale bytes of the member that moved up. Assigning to it would
    // release storage that member still owns, so the new Value is constructed in place.
    new (&items[index]) fd::Value(std::move(object));
    ++count_;
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::ErrorOr<void> JXArray::removeObjectAtIndex(std::size_t index)
{
    if (auto r = checkMutable("removeObjectAtIndex:"); !r)
        return r;
    if (index >= count_)
        return boundsError("removeObjectAtIndex:", index, count_);
    fd::Value* items = objects();
    items[index].~Value();
    // Closes the gap over the destroyed slot: removing index 1 of 4 moves two members. Capacity
    // and heapMembers_ stay as they are.
    relocate(items + index, items + index + 1, count_ - index - 1);
    --count_;
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::ErrorOr<void> JXArray::replaceObjectAtIndex(std::size_t index, fd::Value object)
{
    if (auto r = checkMutable("replaceObjectAtIndex:withObject:"); !r)
        return r;
    if (object.isNil())
        return jxMisuse(kJXInvalidArgumentException,
                        jxMethodReason("JXArray", "replaceObjectAtIndex:withObject:", "attempt to insert nil"));
    if (index >= count_)
        return boundsError("replaceObjectAtIndex:withObject:", index, count_);
    heapMembers_ = heapMembers_ || object.heap();
    // Assignment is right here, unlike in insertObject, because the slot holds a live member whose
    // old value has to be released.
    objects()[index] = std::move(object);
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::Value JXArray::copy() const
{
    if (!isMutable()) {
        // adoptArray takes over a reference without adding one, so the returned Value needs one of
        // its own.
        const_cast<JXArray*>(this)->retain();
        return fd::Value::adoptArray(const_cast<JXArray*>(this));
    }
    return fd::Value::array(std::vector<fd::Value>(items_, items_ + count_));
}

fd::Value JXArray::mutableCopy() const
{
    return make(items(), JXMutability::Mutable);
}

} // namespace tov
