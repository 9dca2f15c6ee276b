// The object runtime: classes registered by name, superclass chains, creation
// by name, and each class's declared properties in declaration order.
#pragma once

#include "foundation/Object.h"

#include <string>

namespace tov::fd {

class Class {
public:
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

} // namespace tov::fd
