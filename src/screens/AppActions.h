// What the screens ask of the application's delegate: signing out and the
// release that runs. The delegate composes the screens and links them; they
// reach it only through this.
#pragma once

#include <memory>
#include <string>

namespace tov {

class AppActions {
public:
    // The shared application's delegate, when it offers these.
    static std::shared_ptr<AppActions> shared();

    virtual void actionLogOut() = 0;
    virtual std::string runningVersion() const = 0;

protected:
    virtual ~AppActions() = default;
};

// The delegate's running release; the bundle's without a delegate.
std::string appRunningVersion();

} // namespace tov
