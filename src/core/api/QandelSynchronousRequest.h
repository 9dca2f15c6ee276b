// The requests that wait for their reply and return it. The wait never
// freezes the main run loop: on the main thread the call runs on a global
// queue while the loop keeps serving its default mode (timers, input,
// drawing and the main queue), so other work may run before the reply
// returns; on any other thread the call simply blocks.
#pragma once

#include "core/api/QandelRequest.h"
#include "model/BaseObjResponse.h"

#include <functional>
#include <string_view>

namespace tov {

// Runs `call` as described above and returns its result.
QandelResult waitKeepingMainLoop(const std::function<QandelResult()>& call);

class QandelSynchronousRequestBase : public QandelRequestBase {
protected:
    // The reply when it is a BaseObjResponse, otherwise nothing (a failure,
    // after the client has shown its message).
    static fd::Ref<BaseObjResponse> sendAndWaitForObj(HTTPVerb verb, std::string_view method,
                                                      const QandelParams& params);
};

template <class Self> class QandelSynchronousRequest : public QandelRequest<Self, QandelSynchronousRequestBase> {};

} // namespace tov
