// The decoder's array class.
#include "support/json/JXArray.h"

#include "support/json/JXArena.h"
#include "support/json/JXErrors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

namespace tov {

namespace {

constexpr std::size_t kGrowth = 16;

void relocate(fd::Value* to, fd::Value* from, std::size_t n) noexcept
{
    if (n)
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(fd::Value));
}

// Moves the bytes of members into fresh storage; short arrays are the common
// case and cheaper without a library call.
void relocateNew(fd::Value* to, const fd::Value* from, std::size_t n) noexcept
{
    if (n > 8) {
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(fd::Value));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char bytes[sizeof(fd::Value)];
        std::memcpy(bytes, static_cast<const void*>(from + i), sizeof bytes);
        std::memcpy(static_cast<void*>(to + i), bytes, sizeof bytes);
    }
}

} // namespace

JXArray::JXArray(std::size_t count, JXMutability mutability, JXArena* arena)
    : arena_(arena), capacity_(count), mutations_(jxInitialMutations(mutability))
{
    items_ = inlineObjects();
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
    relocateNew(a->inlineObjects(), members, count);
    return fd::Value::adoptArray(a);
}

fd::Value JXArray::make(std::span<const fd::Value> members, JXMutability mutability)
{
    JXArray* a = allocate(members.size(), mutability, nullptr);
    fd::Value* out = a->inlineObjects();
    for (std::size_t i = 0; i < members.size(); ++i)
        new (&out[i]) fd::Value(members[i]);
    return fd::Value::adoptArray(a);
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
    JXArena::ReleaseScope scope(arena_);
    fd::Value* items = objects();
    for (std::size_t i = 0; i < count_; ++i)
        items[i].~Value();
    if (separateStorage_)
        std::free(items);
    // An arena's memory goes back when the scope settles its count.
    bool ownBlock = !arena_;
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
    if (index > count_)
        return boundsError("insertObject:atIndex:", index, count_ + 1);
    if (count_ + 1 >= capacity_) {
        std::size_t newCapacity = capacity_ + kGrowth;
        auto* grown = static_cast<fd::Value*>(std::calloc(newCapacity, sizeof(fd::Value)));
        if (!grown)
            return jxMisuse(kJXMallocException, "Unable to resize objects array.");
        relocate(grown, objects(), count_);
        if (separateStorage_)
            std::free(objects());
        items_ = grown;
        capacity_ = newCapacity;
        separateStorage_ = true;
    }
    fd::Value* items = objects();
    relocate(items + index + 1, items + index, count_ - index);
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
    objects()[index] = std::move(object);
    mutations_ = jxNextMutation(mutations_);
    return {};
}

fd::Value JXArray::copy() const
{
    if (!isMutable()) {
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
