// The keyed-archiving interface of objects that write and read themselves.
#pragma once

namespace tov::fd {

class KeyedArchiver;
class KeyedUnarchiver;

// A runtime class (TOV_OBJECT) that implements Coding archives through it;
// one that does not archives its declared properties. The unarchiver creates
// the object by class name with its default constructor, then calls
// initWithCoder on it.
class Coding {
public:
    virtual ~Coding() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    virtual void initWithCoder(KeyedUnarchiver& coder) = 0;
};

} // namespace tov::fd
