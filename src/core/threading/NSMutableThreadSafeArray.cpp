// The thread-safe array wrapper.
#include "core/threading/NSMutableThreadSafeArray.h"

#include "dispatch/Diagnostics.h"

#include <algorithm>
#include <string>

namespace tov {

namespace {

// Anything but an array gives an empty list, so initWithArray empties the wrapper for such a
// value, while addObjectsFromArray returns early and changes nothing.
std::vector<fd::Value> itemsOf(const fd::Value& array)
{
    if (!array.isArray())
        return {};
    return std::vector<fd::Value>(array.begin(), array.end());
}

// Returns void so that the write blocks below can report and leave in one return statement.
void reportIndex(const char* operation, std::size_t index, std::size_t count)
{
    dispatch::reportProgrammingError(std::string("NSMutableThreadSafeArray ") + operation + ": index " +
                                     std::to_string(index) + " beyond bounds (count " + std::to_string(count) + ")");
}

} // namespace

const fd::Ref<dispatch::Queue>& NSMutableThreadSafeArray::queue()
{
    // One queue serves all wrappers, created once on first use. Adding one wrapper's items to
    // another depends on this sharing: with a queue per wrapper, a barrier on one would not hold
    // off writes to the other.
    static const auto q = dispatch::Queue::concurrent("com.VORMutiArray.operation");
    return q;
}

fd::Ref<NSMutableThreadSafeArray> NSMutableThreadSafeArray::make()
{
    // Creation through make_shared lets weak_from_this() find an owner later, which
    // addObjectsFromArray uses to keep its source alive.
    return std::make_shared<NSMutableThreadSafeArray>();
}

fd::Ref<NSMutableThreadSafeArray> NSMutableThreadSafeArray::arrayWithArray(const fd::Value& array)
{
    auto wrapper = make();
    wrapper->initWithArray(array);
    return wrapper;
}

fd::Ref<NSMutableThreadSafeArray> NSMutableThreadSafeArray::arrayWithObject(const fd::Value& object)
{
    auto wrapper = make();
    wrapper->initWithObject(object);
    return wrapper;
}

void NSMutableThreadSafeArray::initWithArray(const fd::Value& array)
{
    // The items are copied on the calling thread and travel with the block, so it does not depend
    // on the caller's reference. They replace the former contents.
    write([items = itemsOf(array)](std::vector<fd::Value>& v) { v = items; });
}

void NSMutableThreadSafeArray::initWithObject(const fd::Value& object)
{
    // A nil object leaves the list empty, not holding a nil.
    write([object](std::vector<fd::Value>& v) {
        v.clear();
        if (!object.isNil())
            v.push_back(object);
    });
}

fd::Value NSMutableThreadSafeArray::array() const
{
    return read([](const std::vector<fd::Value>& v) { return fd::Value::array(v); });
}

std::size_t NSMutableThreadSafeArray::count() const
{
    return read([](const std::vector<fd::Value>& v) { return v.size(); });
}

fd::Value NSMutableThreadSafeArray::objectAtIndex(std::size_t index) const
{
    // The count is taken in the same read as the item, so the check and the report describe one
    // state; a separate count() call could see a later one. The report is made after the read has
    // ended.
    std::size_t count = 0;
    fd::Value result = read([&](const std::vector<fd::Value>& v) {
        count = v.size();
        return index < v.size() ? v[index] : fd::Value();
    });
    if (index >= count)
        reportIndex("objectAtIndex", index, count);
    return result;
}

fd::Value NSMutableThreadSafeArray::firstObject() const
{
    return read([](const std::vector<fd::Value>& v) { return v.empty() ? fd::Value() : v.front(); });
}

fd::Value NSMutableThreadSafeArray::lastObject() const
{
    return read([](const std::vector<fd::Value>& v) { return v.empty() ? fd::Value() : v.back(); });
}

bool NSMutableThreadSafeArray::containsObject(const fd::Value& object) const
{
    // The answer can be out of date once it is returned. A containsObject() followed by
    // addObject() is two separate steps, and another thread may add the same object between them.
    return indexOfObject(object) != kNotFound;
}

std::size_t NSMutableThreadSafeArray::indexOfObject(const fd::Value& object) const
{
    return read([&](const std::vector<fd::Value>& v) {
        // Compares with == and gives the first equal element.
        auto it = std::find(v.begin(), v.end(), object);
        return it == v.end() ? kNotFound : static_cast<std::size_t>(it - v.begin());
    });
}

void NSMutableThreadSafeArray::addObject(fd::Value object)
{
    // Nil is dropped silently, here and in the insert and replace methods, so these calls put no
    // nil in the list.
    if (object.isNil())
        return;
    write([object = std::move(object)](std::vector<fd::Value>& v) { v.push_back(object); });
}

void NSMutableThreadSafeArray::insertObject(fd::Value object, std::size_t index)
{
    if (object.isNil())
        return;
    write([object = std::move(object), index](std::vector<fd::Value>& v) {
        // An index equal to the size is allowed and appends. The check sits inside the block
        // because other writes may change the size before it runs.
        if (index > v.size())
            return reportIndex("insertObject", index, v.size());
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(index), object);
    });
}

void NSMutableThreadSafeArray::removeObjectAtIndex(std::size_t index)
{
    write([index](std::vector<fd::Value>& v) {
        // Stricter than the insert: the index must name an existing element, so on an empty list
        // even 0 is reported and nothing is removed.
        if (index >= v.size())
            return reportIndex("removeObjectAtIndex", index, v.size());
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(index));
    });
}

void NSMutableThreadSafeArray::removeObject(const fd::Value& object)
{
    // Removes every equal element, not just the first: taking a out of a, b, a leaves b. The
    // object is captured by value, so the block holds its own.
    write([object](std::vector<fd::Value>& v) { std::erase(v, object); });
}

void NSMutableThreadSafeArray::removeLastObject()
{
    write([](std::vector<fd::Value>& v) {
        // pop_back() on an empty vector is undefined; an empty list is left as it is, with no
        // report.
        if (!v.empty())
            v.pop_back();
    });
}

void NSMutableThreadSafeArray::removeAllObjects()
{
    write([](std::vector<fd::Value>& v) { v.clear(); });
}

void NSMutableThreadSafeArray::replaceObjectAtIndex(std::size_t index, fd::Value object)
{
    if (object.isNil())
        return;
    write([object = std::move(object), index](std::vector<fd::Value>& v) {
        // Checked when the block runs. An index out of range is reported and the list does not
        // grow to reach it.
        if (index >= v.size())
            return reportIndex("replaceObjectAtIndex", index, v.size());
        v[index] = object;
    });
}

void NSMutableThreadSafeArray::addObjectsFromArray(const fd::Value& array)
{
    if (!array.isArray())
        return;
    // The items are copied before the write is submitted and are appended in one block, so no
    // other write can land between them.
    write([items = itemsOf(array)](std::vector<fd::Value>& v) { v.insert(v.end(), items.begin(), items.end()); });
}

void NSMutableThreadSafeArray::addObjectsFromArray(const NSMutableThreadSafeArray& other)
{
    // The barrier excludes every block of the class's queue, so the other
    // wrapper's items can be read directly when it runs.
    auto keep = other.weak_from_this().lock();
    // The raw pointer is valid only while the other wrapper lives. The block's copy of keep holds
    // it until the block has run.
    const NSMutableThreadSafeArray* source = &other;
    write(
        [keep, source](std::vector<fd::Value>& v) {
            // The copy matters when a wrapper is added to itself: inserting a vector's own range
            // into it is undefined. With the copy, a, b becomes a, b, a, b.
            std::vector<fd::Value> items = source->items_.insideBarrier();
            v.insert(v.end(), items.begin(), items.end());
        },
        keep ? dispatch::Wait::No : dispatch::Wait::Yes);
}

} // namespace tov
