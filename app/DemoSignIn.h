// Signs a demo account in through the login screen, as a person would: taps
// the welcome screen's login row, types the name and the password into
// their fields and taps the login button, all through the application's
// event path. It runs in steps on the main thread, each when the screen is
// ready for it.
#pragma once

#include "core/api/QandeliOSUtil.h"

#include <optional>
#include <string>

namespace tov::app {

class DemoSignIn {
public:
    enum class State { Running, SignedIn, Failed };

    DemoSignIn(std::string loginName, std::string password);

    // Takes the next step if the screen is ready for it. Failed (with why)
    // when the server refused or could not be reached; SignedIn once the
    // session is saved and the welcome screen has gone.
    State step();
    // "the demo sign-in of NAME at URL failed: WHY".
    const std::string& failure() const { return failure_; }
    const std::string& loginName() const { return loginName_; }

private:
    // Each touch waits for the screen to stand still after the one before
    // (a form moving with the keyboard takes no touch).
    enum class Stage { Welcome, Form, Name, Password, Waiting, Closing };
    static constexpr double kSettleSeconds = 0.5;

    State fail(const std::string& why);

    std::string loginName_;
    std::string password_;
    Stage stage_ = Stage::Welcome;
    double lastTouch_ = 0;
    std::optional<QandelResult> reply_;
    std::string failure_;
};

} // namespace tov::app
