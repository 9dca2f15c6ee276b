// The decoder's array class: members in one block with the object, and a
// mutation counter that is also the mutability flag (0 = immutable).
//
// Only the JSON libraries create these (the phone refused public allocation;
// here the constructor is private). Callers see an ordinary array Value;
// JXArray::cast() gives access to the mutating methods of a mutable result.
// Misuse (mutating an immutable array, nil members, bad indexes) is returned
// as an fd::Error named after the exception the phone raised (see JXErrors.h).
// No locks: reading changes nothing, mutating needs outside serialisation.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "support/json/JXContainerSupport.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tov {

class JXArena;

class JXArray final : public fd::ArrayStorage {
public:
    // Takes over `count` members by moving their bytes; the caller must treat
    // them as gone (not destroy them). With an arena, the array lives in it.
    // The result may be constructed over members[0].
    static fd::Value adopt(fd::Value* members, std::size_t count, JXMutability mutability,
                           JXArena* arena = nullptr);
    // A new array holding copies of the members.
    static fd::Value make(std::span<const fd::Value> members, JXMutability mutability);
    // The array behind a Value, or nullptr when the Value holds none.
    static JXArray* cast(const fd::Value& value) noexcept;

    const char* containerClassName() const override { return "JXArray"; }

    std::size_t count() const noexcept { return count_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Changes with every successful mutation: the marker of fast enumeration.
    std::uint32_t mutations() const noexcept { return mutations_; }
    bool isMutable() const noexcept { return mutations_ != 0; }

    fd::ErrorOr<fd::Value> objectAtIndex(std::size_t index) const;
    // Copies the members of [location, location + length) to `objects`.
    fd::ErrorOr<void> getObjects(fd::Value* objects, std::size_t location, std::size_t length) const;
    // index <= count; grows the storage by 16 entries when it is full.
    fd::ErrorOr<void> insertObject(fd::Value object, std::size_t index);
    fd::ErrorOr<void> removeObjectAtIndex(std::size_t index);
    fd::ErrorOr<void> replaceObjectAtIndex(std::size_t index, fd::Value object);
    // The receiver itself when immutable, else a new platform array.
    fd::Value copy() const;
    // A new mutable array with the same members.
    fd::Value mutableCopy() const;

private:
    friend void jxDestroyMember(fd::Value& member) noexcept;
    JXArray(std::size_t count, JXMutability mutability, JXArena* arena);
    static JXArray* allocate(std::size_t count, JXMutability mutability, JXArena* arena);
    void destroy() noexcept override;
    fd::Value* objects() const noexcept { return const_cast<fd::Value*>(items_); }
    fd::Value* inlineObjects() noexcept { return reinterpret_cast<fd::Value*>(this + 1); }
    fd::ErrorOr<void> checkMutable(const char* selector) const;
    fd::Error boundsError(const char* selector, std::size_t index, std::size_t bound) const;

    JXArena* arena_; // where the object lives; null for its own allocation
    bool separateStorage() const noexcept { return items_ != const_cast<JXArray*>(this)->inlineObjects(); }

    // Kept small: decoded documents hold many short arrays.
    std::uint32_t capacity_ : 31;
    std::uint32_t heapMembers_ : 1; // some member has storage of its own to release
    std::uint32_t mutations_;
};

} // namespace tov
