// A mutable array that any thread may use: every access goes through one
// concurrent queue of the class ("com.VORMutiArray.operation"); reads run as
// sync blocks and may overlap, writes run as async barriers, alone and in
// order, and the caller returns before they have run. A read made after a
// write sees it. The wrapper lives in a Ref (writes keep it alive until they
// have run).
//
// Index errors that would raise on the phone are reported as programming
// errors: a write with a bad index changes nothing, a read gives nil. A nil
// object is never stored. isEqual, hash and description are the wrapper's own
// (identity), not the contents'.
#pragma once

#include "dispatch/Queue.h"
#include "dispatch/QueueGuarded.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstddef>
#include <vector>

namespace tov {

class NSMutableThreadSafeArray : public fd::Object {
public:
    // The phone's "not found" index.
    static constexpr std::size_t kNotFound = 2147483647;

    // The phone's +array and -init.
    static fd::Ref<NSMutableThreadSafeArray> make();
    // A copy of the items of an array value (any other value gives an empty array).
    static fd::Ref<NSMutableThreadSafeArray> arrayWithArray(const fd::Value& array);
    static fd::Ref<NSMutableThreadSafeArray> arrayWithObject(const fd::Value& object);
    // The class's queue, made once.
    static const fd::Ref<dispatch::Queue>& queue();

    NSMutableThreadSafeArray() = default;
    // Replace the contents (construction in two steps, as on the phone).
    void initWithArray(const fd::Value& array);
    void initWithObject(const fd::Value& object);

    // Reads.
    fd::Value array() const; // the items as an immutable array value
    std::size_t count() const;
    fd::Value objectAtIndex(std::size_t index) const;
    fd::Value firstObject() const;
    fd::Value lastObject() const;
    bool containsObject(const fd::Value& object) const;
    std::size_t indexOfObject(const fd::Value& object) const;

    // Writes.
    void addObject(fd::Value object);
    void insertObject(fd::Value object, std::size_t index);
    void removeObjectAtIndex(std::size_t index);
    void removeObject(const fd::Value& object); // every equal item
    void removeLastObject();
    void removeAllObjects();
    void replaceObjectAtIndex(std::size_t index, fd::Value object);
    // Appends the items of an array value; any other value changes nothing.
    void addObjectsFromArray(const fd::Value& array);
    // Appends the items the other wrapper holds when the write runs.
    void addObjectsFromArray(const NSMutableThreadSafeArray& other);

    std::string className() const override { return "NSMutableThreadSafeArray"; }

private:
    template <class F> auto read(F&& f) const { return items_.read(*queue(), std::forward<F>(f)); }
    void write(std::function<void(std::vector<fd::Value>&)> change, dispatch::Wait wait = dispatch::Wait::No)
    {
        items_.write(*queue(), weak_from_this().lock(), std::move(change), wait);
    }

    dispatch::QueueGuarded<std::vector<fd::Value>> items_;
};

} // namespace tov
