// Memory-warning handler of the regular-expression caches.
#include "support/regex/RxLowMemoryWarningObserver.h"

#include "support/regex/RegexAdditions.h"

namespace tov {

void RxLowMemoryWarningObserver::lowMemoryWarning()
{
    RegexAdditions::clearStringCache();
}

} // namespace tov
