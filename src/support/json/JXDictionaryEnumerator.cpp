// Key enumeration of decoded dictionaries.
#include "support/json/JXDictionaryEnumerator.h"

#include <vector>

namespace tov {

// Hands out a dictionary's keys by position, using one forward cursor shared by both methods.
fd::Value JXDictionaryEnumerator::nextObject()
{
    if (nextObject_ >= collection_.size())
        return fd::Value();
    return collection_.entryAt(nextObject_++).key;
}

// After two nextObject() calls on five keys, this returns the last three and leaves the cursor at
// the end.
fd::Value JXDictionaryEnumerator::allObjects()
{
    std::vector<fd::Value> keys;
    for (fd::Value key = nextObject(); !key.isNil(); key = nextObject())
        keys.push_back(std::move(key));
    return fd::Value::array(std::move(keys));
}

} // namespace tov
