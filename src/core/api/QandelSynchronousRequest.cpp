// Waiting for a synchronous call without holding up the main run loop.
#include "core/api/QandelSynchronousRequest.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "model/BaseObjResponse.h"

#include <optional>

namespace tov {

QandelResult waitKeepingMainLoop(const std::function<QandelResult()>& call)
{
    if (!dispatch::Thread::isMainThread())
        return call();
    // The result comes back as a block on the main loop, which also ends the wait below.
    auto result = std::make_shared<std::optional<QandelResult>>();
    fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::main();
    dispatch::Queue::global()->async([call, result, loop] {
        QandelResult outcome = call();
        loop->perform([result, outcome = std::move(outcome)] { result->emplace(outcome); });
    });
    bool stopped = false;
    while (!result->has_value()) {
        if (loop->runMode(dispatch::kDefaultMode, dispatch::kForever, dispatch::ReturnAfter::Source) ==
            dispatch::RunResult::Stopped)
            stopped = true;
    }
    // A stop meant for an outer run of the loop reaches it after all.
    if (stopped)
        loop->stop();
    return std::move(**result);
}

fd::Ref<BaseObjResponse> QandelSynchronousRequestBase::sendAndWaitForObj(HTTPVerb verb, std::string_view method,
                                                                         const QandelParams& params)
{
    QandelResult result = waitKeepingMainLoop([verb, method = std::string(method), params] {
        return sendAndWait(verb, method, params, BaseObjResponse::staticClass());
    });
    if (!result.ok())
        return nullptr;
    return std::dynamic_pointer_cast<BaseObjResponse>(result.value());
}

} // namespace tov
