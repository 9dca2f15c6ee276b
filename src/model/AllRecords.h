// Every reply class of the server's methods, registered with the runtime
// wherever the model library is linked: the API client creates replies by
// class name, so no reply class may depend on some header being included.
#pragma once

#include "foundation/Runtime.h"

#include <span>

namespace tov {

// The reply classes (with the plain envelope BaseObjResponse); their entity
// classes are registered too.
std::span<const fd::Class* const> replyClasses();

} // namespace tov
