// The server's log on stderr, with secrets kept out of it.
#pragma once

#include "devserver/FormDecoding.h"

#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// Parameters whose values never reach the log: passwords, "sign", app keys,
// secrets, tokens and tickets (names compared ignoring case).
bool isSecretParameter(std::string_view name);
// "name=value name=***": values of secret parameters replaced, long values cut.
std::string describeParameters(const std::vector<FormField>& params);
// One line on stderr, prefixed with the local time.
void logLine(std::string_view line);

} // namespace tov::devserver
