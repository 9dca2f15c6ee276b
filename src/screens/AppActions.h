// What the screens ask of the application's delegate: signing out and the
// release that runs. The delegate composes the screens and links them; they
// reach it only through this.
#pragma once

#include "foundation/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace tov {

class AppActions {
public:
    // The shared application's delegate, when it offers these.
    static std::shared_ptr<AppActions> shared();

    // Signs out: the session, its screens, the chat and the push account,
    // once the sign-out sticks. `done`, on the main thread, gets whether it
    // did; one that did not leaves everything signed in as it was, and
    // without `done` the delegate says so itself.
    virtual void actionLogOut(std::function<void(fd::ErrorOr<void>)> done = {}) = 0;
    virtual std::string runningVersion() const = 0;

protected:
    virtual ~AppActions() = default;
};

// The delegate's running release; the bundle's without a delegate.
std::string appRunningVersion();

} // namespace tov
