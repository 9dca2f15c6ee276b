// Demo infrastructure until the login screen lands: signs an account in
// through the session store the login screen will use.
#pragma once

#include <string>

namespace tov::app {

// Sends "User.Login" to the registered client and, when the server accepts
// it, saves the reply's user as the logged-in session. False (with a message
// on stderr) otherwise.
bool demoSignIn(const std::string& loginName, const std::string& password);

} // namespace tov::app
