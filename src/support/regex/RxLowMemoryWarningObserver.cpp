// Memory-warning handler of the regular-expression caches.
#include "support/regex/RxLowMemoryWarningObserver.h"

#include "support/regex/RxExpressionCache.h"

#include "foundation/NotificationCenter.h"

namespace tov {

void RxLowMemoryWarningObserver::registerOnce()
{
    static const fd::ObserverToken token = fd::NotificationCenter::defaultCenter().addObserver(
        kRxMemoryWarningNotification, fd::Value(), [](const fd::Notification&) { lowMemoryWarning(); });
    (void)token;
}

void RxLowMemoryWarningObserver::lowMemoryWarning()
{
    // Only the shared expressions are freed here. Each thread's clones, subject copies and scratch
    // buffer, this thread's included, stay until that thread next calls matcher().
    rx::RxExpressionCache::clear();
}

} // namespace tov
