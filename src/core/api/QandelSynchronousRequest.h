// The requests that wait for their reply and return it. On the main thread
// the call runs on a global queue while the main run loop waits in a private
// mode of its own: no taps, timers, polls or main-queue work run until the
// reply is back, so a second tap cannot send the same change twice (work
// that arrived meanwhile runs once the loop is back in its usual modes). On
// any other thread the call simply blocks.
#pragma once

#include "core/api/QandelRequest.h"
#include "model/BaseObjResponse.h"

#include <functional>
#include <string_view>

namespace tov {

// The run-loop mode the main thread waits in; nothing else is scheduled in it.
inline constexpr std::string_view kSynchronousWaitMode = "QandelSynchronousWaitMode";

// Runs `call` as described above and returns its result.
QandelResult waitForSynchronousCall(const std::function<QandelResult()>& call);

class QandelSynchronousRequestBase : public QandelRequestBase {
protected:
    // The reply when it is a BaseObjResponse, otherwise nothing (a failure,
    // after the client has shown its message).
    static fd::Ref<BaseObjResponse> sendAndWaitForObj(HTTPVerb verb, std::string_view method,
                                                      const QandelParams& params);
};

template <class Self> class QandelSynchronousRequest : public QandelRequest<Self, QandelSynchronousRequestBase> {};

} // namespace tov
