// Waiting for a synchronous call on the main thread in a private run-loop mode.
#include "core/api/QandelSynchronousRequest.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "model/BaseObjResponse.h"

#include <optional>

namespace tov {

QandelResult waitForSynchronousCall(const std::function<QandelResult()>& call)
{
    if (!dispatch::Thread::isMainThread())
        return call();
    // The result comes back as a block in the private mode, which also ends the wait below.
    auto result = std::make_shared<std::optional<QandelResult>>();
    fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::main();
    const dispatch::ModeList waitMode{kSynchronousWaitMode};
    dispatch::Queue::global()->async([call, result, loop, waitMode] {
        QandelResult outcome = call();
        loop->perform([result, outcome = std::move(outcome)] { result->emplace(outcome); }, dispatch::Wait::No,
                      waitMode);
    });
    bool stopped = false;
    while (!result->has_value()) {
        if (loop->runMode(kSynchronousWaitMode, dispatch::kForever, dispatch::ReturnAfter::Source) ==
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
    QandelResult result = waitForSynchronousCall([verb, method = std::string(method), params] {
        return sendAndWait(verb, method, params, BaseObjResponse::staticClass());
    });
    if (!result.ok())
        return nullptr;
    return std::dynamic_pointer_cast<BaseObjResponse>(result.value());
}

} // namespace tov
