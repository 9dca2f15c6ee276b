// The user's preferred languages as language tags ("zh-CN", "en"), most
// preferred first, read from the environment's locale variables.
#pragma once

#include <string>
#include <vector>

namespace tov::fd {

// LANGUAGE's list (colon-separated), else the first of LC_ALL, LC_MESSAGES
// and LANG; encodings and modifiers dropped, "_" written "-". The C and
// POSIX locales name no language; with none left the answer is {"en"}.
std::vector<std::string> preferredLanguages();

} // namespace tov::fd
